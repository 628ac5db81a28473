// Reads KiCad's own stock libraries and demo projects from the system's KiCad
// installation (nothing of them is in this repository). Every reader warning
// met here is a gap in the models.

import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { Footprint, KicadPCB } from './board';
import { log } from './parser';
import { KicadSymbolLib } from './schematic';
import { default_logger } from '../base/log';

const KICAD = '/usr/share/kicad';
const FOOTPRINTS = join(KICAD, 'footprints');
const SYMBOLS = join(KICAD, 'symbols');
const DEMOS = join(KICAD, 'demos');

/** The dialect windows the readers accept (both bounds inclusive). */
const BOARD_WINDOW = [20211014, 20260206] as const;
const SCHEMATIC_WINDOW = [20211123, 20260101] as const;

/**
 * Demo files that KiCad reads but a plain s-expression reader cannot: KiCad's
 * own parser accepts a keyword whose opening parenthesis is missing, and this
 * board has one ("(curved_edges no)filter_ratio 0.9)"), which shifts every
 * later list by one level.
 */
const KNOWN_MALFORMED: Record<string, RegExp> = {
  'royalblue54L_feather/RoyalBlue54L-Feather.kicad_pcb': /^Expression must start with kicad_pcb, but found kicad_pcb,/,
};

/** The (version N) of a document's header, read without the models. */
function headerVersion(text: string): number | undefined {
  const m = /^\s*\(\s*\w+\s*\(version\s+(\d+)\)/.exec(text.slice(0, 400));
  return m ? Number(m[1]) : undefined;
}

function inWindow(version: number | undefined, [min, max]: readonly [number, number]): boolean {
  return version !== undefined && version >= min && version <= max;
}
const HAVE_KICAD = existsSync(FOOTPRINTS);

if (!HAVE_KICAD) {
  console.warn(`KiCad stock libraries not found (${FOOTPRINTS} is absent): corpus tests skipped`);
}

/** Warnings of the reader, with the file being read when each was logged. */
const warnings: string[] = [];
let current = '';

beforeAll(() => {
  vi.spyOn(log, 'info').mockImplementation(() => {});
  const record = (...args: unknown[]): void => {
    warnings.push(`${current}: ${String(args[0]).slice(0, 300)}`);
  };
  vi.spyOn(log, 'warn').mockImplementation(record);
  vi.spyOn(default_logger, 'warn').mockImplementation(record);
});
afterAll(() => vi.restoreAllMocks());

function filesUnder(dir: string, ext: string): string[] {
  const out: string[] = [];
  const stack = [dir];
  while (stack.length) {
    const d = stack.pop()!;
    for (const name of readdirSync(d).sort()) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) stack.push(p);
      else if (name.endsWith(ext)) out.push(p);
    }
  }
  return out.sort();
}

interface Tally {
  read: number;
  rejected: string[];
  warnings: string[];
  ms: number;
}

function readAll(files: string[], build: (text: string, file: string) => void): Tally {
  const t: Tally = { read: 0, rejected: [], warnings: [], ms: 0 };
  const before = warnings.length;
  const t0 = performance.now();
  for (const f of files) {
    current = f;
    try {
      build(readFileSync(f, 'utf8'), f);
      t.read++;
    } catch (e) {
      t.rejected.push(`${f}: ${(e as Error).message.slice(0, 300)}`);
    }
  }
  t.ms = Math.round(performance.now() - t0);
  t.warnings = warnings.slice(before);
  return t;
}

function report(what: string, t: Tally): void {
  console.log(`${what}: ${t.read} read, ${t.rejected.length} rejected, ${t.warnings.length} warnings, ${t.ms} ms`);
}

describe.skipIf(!HAVE_KICAD)('KiCad stock corpus', () => {
  it('reads every stock footprint with no reader warning', () => {
    const files = filesUnder(FOOTPRINTS, '.kicad_mod');
    expect(files.length).toBeGreaterThan(1000);
    const t = readAll(files, (text) => {
      const fp = new Footprint(text);
      if (fp.version === undefined) throw new Error('no version');
    });
    report('footprints', t);
    expect(t.rejected).toEqual([]);
    expect(t.warnings).toEqual([]);
  }, 300_000);

  it('constructs every stock symbol library with no reader warning', () => {
    const files = filesUnder(SYMBOLS, '.kicad_sym');
    expect(files.length).toBeGreaterThan(100);
    let symbols = 0;
    const t = readAll(files, (text, file) => {
      const lib = new KicadSymbolLib(file, text);
      if (lib.version === undefined) throw new Error('no version');
      symbols += lib.symbols.length;
    });
    report(`symbol libraries (${symbols} symbols)`, t);
    expect(t.rejected).toEqual([]);
    expect(t.warnings).toEqual([]);
  }, 600_000);

  it('constructs every demo board inside the accepted window with no reader warning', () => {
    const files = filesUnder(DEMOS, '.kicad_pcb');
    expect(files.length).toBeGreaterThan(5);
    const outside: string[] = [];
    const times: string[] = [];
    const t = readAll(files, (text, file) => {
      const version = headerVersion(text);
      if (!inWindow(version, BOARD_WINDOW)) {
        outside.push(`${file} (${version})`);
        return;
      }
      const t0 = performance.now();
      const pcb = new KicadPCB(file, text);
      times.push(`${(text.length / 1e6).toFixed(1)} MB ${Math.round(performance.now() - t0)} ms ${file}`);
      if (!inWindow(pcb.version, BOARD_WINDOW)) throw new Error(`model version ${pcb.version}`);
    });
    report(`demo boards (${outside.length} outside the window)`, t);
    console.log(times.join('\n'));
    const unexpected = t.rejected.filter((r) => {
      const known = Object.entries(KNOWN_MALFORMED).find(([f]) => r.startsWith(join(DEMOS, f) + ': '));
      return !known || !known[1].test(r.slice(join(DEMOS, known[0]).length + 2));
    });
    expect(unexpected).toEqual([]);
    expect(t.warnings).toEqual([]);
  }, 600_000);
});

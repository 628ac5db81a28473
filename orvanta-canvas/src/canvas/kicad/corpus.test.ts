// Reads KiCad's own stock libraries and demo projects from the system's KiCad
// installation (nothing of them is in this repository). Every reader warning
// met here is a gap in the models.

import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { Footprint, KicadPCB } from './board';
import { log } from './parser';
import { KicadSch, KicadSymbolLib, type LibSymbol } from './schematic';
import { listify, type List } from './tokenizer';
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
// Each file's test runs synchronously; yielding to the event loop between them
// lets the test runner's messages through.
beforeEach(() => new Promise<void>((resolve) => setImmediate(resolve)));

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
  warnings: number;
  ms: number;
  notes: Record<string, number>;
}

const tallies = new Map<string, Tally>();

function tally(kind: string): Tally {
  let t = tallies.get(kind);
  if (!t) tallies.set(kind, (t = { read: 0, rejected: [], warnings: 0, ms: 0, notes: {} }));
  return t;
}

const note = (kind: string, key: string, n = 1): void => {
  const t = tally(kind);
  t.notes[key] = (t.notes[key] ?? 0) + n;
};

/** Reads files with a builder; answers the rejections and the warnings they raised. */
function readAll(kind: string, files: string[], build: (text: string, file: string) => void) {
  const t = tally(kind);
  const before = warnings.length;
  const rejected: string[] = [];
  const t0 = performance.now();
  for (const f of files) {
    current = f;
    try {
      build(readFileSync(f, 'utf8'), f);
      t.read++;
    } catch (e) {
      rejected.push(`${f}: ${(e as Error).message.slice(0, 300)}`);
    }
  }
  t.ms += performance.now() - t0;
  t.rejected.push(...rejected);
  const raised = warnings.slice(before);
  t.warnings += raised.length;
  return { rejected, warnings: raised };
}

afterAll(() => {
  for (const [kind, t] of tallies) {
    const notes = Object.entries(t.notes).map(([k, v]) => `, ${v} ${k}`).join('');
    console.log(`${kind}: ${t.read} read, ${t.rejected.length} rejected, ${t.warnings} warnings${notes}, ` +
      `${Math.round(t.ms)} ms`);
    for (const r of t.rejected) console.log(`  rejected ${r.slice(0, 200)}`);
  }
});

const isList = (x: unknown): x is List => Array.isArray(x);

/**
 * A library symbol as a schematic embeds it: a derived symbol takes its
 * parent's body with its own properties over the parent's.
 */
function embedded(name: string, lib: KicadSymbolLib, lists: Map<string, List>): { list: List; base: LibSymbol } {
  let base = lib.by_name(name)!;
  const own = lists.get(name)!;
  for (let depth = 0; base.extends !== undefined; depth++) {
    const parent = lib.by_name(base.extends);
    if (!parent || depth > 8) throw new Error(`${name}: parent symbol ${base.extends} missing`);
    base = parent;
  }
  const baseList = lists.get(base.name as string)!;
  const props = new Map<unknown, List>();
  for (const x of [...baseList, ...own]) if (isList(x) && x[0] === 'property') props.set(x[1], x);
  const body = baseList.slice(2).filter((x) => !(isList(x) && (x[0] === 'property' || x[0] === 'extends')));
  return { list: ['symbol', `Corpus:${name}`, ...body, ...props.values()], base };
}

/** Places every unit in every body style of every symbol of a library into a schematic of its own. */
function placeAll(lib: KicadSymbolLib, root: List): number {
  const lists = new Map<string, List>();
  for (const x of root) if (isList(x) && x[0] === 'symbol') lists.set(x[1] as string, x);
  let built = 0;
  for (const sym of lib.symbols) {
    const { list, base } = embedded(sym.name as string, lib, lists);
    const units = [...base.units.keys()].filter((u) => u !== 0);
    const styles = [...new Set([1, ...base.children.map((c) => c.style).filter((st) => st > 1)])];
    const placed: List[] = [];
    for (const unit of units.length ? units : [1]) {
      for (const style of styles) {
        const pins = new Set<string>(base.pins.map((p) => p.number.text));
        for (const c of base.children) {
          if ((c.unit === 0 || c.unit === unit) && (c.style === 0 || c.style === style)) {
            for (const p of c.pins) pins.add(p.number.text);
          }
        }
        placed.push(['symbol', ['lib_id', `Corpus:${sym.name}`], ['at', 0, 0, 0], ['unit', unit],
          ['convert', style], ['in_bom', 'yes'], ['on_board', 'yes'], ['uuid', `u${unit}s${style}`],
          ...[...pins].map((n): List => ['pin', n, ['uuid', `pin-${n}`]])]);
      }
    }
    const sch = new KicadSch('corpus.kicad_sch', ['kicad_sch', ['version', 20250114], ['generator', 'orvanta'],
      ['lib_symbols', list], ...placed]);
    if (sch.symbols.size !== placed.length) {
      throw new Error(`${sym.name}: ${sch.symbols.size} of ${placed.length} placed`);
    }
    for (const s of sch.symbols.values()) {
      if (!s.lib_symbol) throw new Error(`${sym.name}: placed symbol has no library symbol`);
      for (const p of s.unit_pins) {
        if (!p.definition) throw new Error(`${sym.name} unit ${s.unit}: pin ${p.number} has no definition`);
      }
      if (s.resolve_text_var('REFERENCE') === undefined) throw new Error(`${sym.name}: no reference`);
      s.unit_suffix;
      built++;
    }
  }
  return built;
}

const dirsOf = (root: string, ext: string): string[] =>
  existsSync(root) ? readdirSync(root).filter((d) => d.endsWith(ext)).sort() : [];

describe.skipIf(!HAVE_KICAD)('KiCad stock footprints', () => {
  it('are there', () => expect(dirsOf(FOOTPRINTS, '.pretty').length).toBeGreaterThan(50));

  it.each(dirsOf(FOOTPRINTS, '.pretty'))('%s reads with no reader warning', (dir) => {
    const files = filesUnder(join(FOOTPRINTS, dir), '.kicad_mod');
    const r = readAll('stock footprints', files, (text) => {
      const fp = new Footprint(text);
      if (fp.version === undefined) throw new Error('no version');
    });
    expect(r.rejected).toEqual([]);
    expect(r.warnings).toEqual([]);
  }, 120_000);
});

describe.skipIf(!HAVE_KICAD)('KiCad stock symbol libraries', () => {
  it('are there', () => expect(dirsOf(SYMBOLS, '.kicad_sym').length).toBeGreaterThan(100));

  it.each(dirsOf(SYMBOLS, '.kicad_sym'))('%s constructs and places every unit with no reader warning', (name) => {
    const r = readAll('stock symbol libraries', [join(SYMBOLS, name)], (text, file) => {
      const [root] = listify(text) as [List];
      const lib = new KicadSymbolLib(file, root);
      if (lib.version === undefined) throw new Error('no version');
      note('stock symbol libraries', 'symbols', lib.symbols.length);
      note('stock symbol libraries', 'units and body styles placed', placeAll(lib, root));
    });
    expect(r.rejected).toEqual([]);
    expect(r.warnings).toEqual([]);
  }, 120_000);
});

const demos = (ext: string): string[] => (existsSync(DEMOS) ? filesUnder(DEMOS, ext) : []);
const rel = (f: string): string => f.slice(DEMOS.length + 1);

describe.skipIf(!HAVE_KICAD)('KiCad demo projects', () => {
  it('are there', () => {
    expect(demos('.kicad_pcb').length).toBeGreaterThan(5);
    expect(demos('.kicad_sch').length).toBeGreaterThan(20);
  });

  it.each(demos('.kicad_pcb').map(rel))('board %s constructs with no reader warning', (name) => {
    const r = readAll('demo boards', [join(DEMOS, name)], (text, file) => {
      const version = headerVersion(text);
      if (!inWindow(version, BOARD_WINDOW)) return note('demo boards', 'outside the window');
      const pcb = new KicadPCB(file, text);
      if (!inWindow(pcb.version, BOARD_WINDOW)) throw new Error(`model version ${pcb.version}`);
    });
    const known = KNOWN_MALFORMED[name];
    if (known) {
      expect(r.rejected).toHaveLength(1);
      expect(r.rejected[0]!.slice(join(DEMOS, name).length + 2)).toMatch(known);
    } else {
      expect(r.rejected).toEqual([]);
    }
    expect(r.warnings).toEqual([]);
  }, 120_000);

  it.each(demos('.kicad_sch').map(rel))('schematic %s constructs with no reader warning', (name) => {
    const r = readAll('demo schematics', [join(DEMOS, name)], (text, file) => {
      const version = headerVersion(text);
      if (!inWindow(version, SCHEMATIC_WINDOW)) return note('demo schematics', 'outside the window');
      const sch = new KicadSch(file, text);
      if (!inWindow(sch.version, SCHEMATIC_WINDOW)) throw new Error(`model version ${sch.version}`);
      for (const s of sch.symbols.values()) {
        note('demo schematics', 'placed symbols');
        for (const p of s.unit_pins) {
          if (s.lib_symbol && !p.definition) throw new Error(`${s.reference}: pin ${p.number} has no definition`);
        }
      }
    });
    expect(r.rejected).toEqual([]);
    expect(r.warnings).toEqual([]);
  }, 120_000);
});

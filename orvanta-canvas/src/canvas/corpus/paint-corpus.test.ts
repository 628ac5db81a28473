// Paints KiCad's stock footprints and demo boards from the system's KiCad installation with the
// recording renderer (nothing of them is in this repository).

import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { default_logger } from '../base/log';
import { log as parser_log } from '../kicad/parser';
import { KicadPCB } from '../kicad/board';
import { KicadSch, KicadSymbolLib, type LibSymbol } from '../kicad/schematic';
import { paint_items, paint_schematic, place_symbol } from '../viewers/schematic/testing';
import { canvas_log } from '../viewers/board/painter';
import { project_log } from '../viewers/base/painter';
import { board_for_footprint, paint_board } from '../viewers/board/testing';

const KICAD = '/usr/share/kicad';
const FOOTPRINTS = join(KICAD, 'footprints');
const DEMOS = join(KICAD, 'demos');
const SYMBOLS = join(KICAD, 'symbols');
const HAVE_KICAD = existsSync(FOOTPRINTS);
/**
 * The whole set takes several minutes, so by default every eighth footprint, every twentieth symbol
 * library and the demo files under 600 kB are painted; ORVANTA_FULL_CORPUS=1 paints all of them.
 */
const FULL = process.env['ORVANTA_FULL_CORPUS'] === '1';
const FOOTPRINT_STRIDE = FULL ? 1 : 8;
const SYMBOL_LIB_STRIDE = FULL ? 1 : 20;
const DEMO_MAX_BYTES = FULL ? Infinity : 600_000;
if (!HAVE_KICAD) console.warn(`KiCad stock libraries not found (${FOOTPRINTS} is absent): painter corpus skipped`);

const warnings: string[] = [];
let current = '';

beforeAll(() => {
  vi.spyOn(parser_log, 'info').mockImplementation(() => {});
  vi.spyOn(parser_log, 'warn').mockImplementation(() => {});
  vi.spyOn(project_log, 'debug').mockImplementation(() => {});
  const record = (...a: unknown[]) => void warnings.push(`${current}: ${String(a[0])}`);
  vi.spyOn(canvas_log, 'warn').mockImplementation(record);
  vi.spyOn(project_log, 'warn').mockImplementation(record);
  vi.spyOn(default_logger, 'warn').mockImplementation(() => {});
});
afterAll(() => vi.restoreAllMocks());

function walk(dir: string, ext: string, out: string[] = []): string[] {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) walk(p, ext, out);
    else if (e.name.endsWith(ext)) out.push(p);
  }
  return out.sort();
}

describe.skipIf(!HAVE_KICAD)('stock footprints through the board painters', () => {
  it('paints every stock footprint with no painter warning and a non-empty box', () => {
    const files = walk(FOOTPRINTS, '.kicad_mod').filter((_, i) => i % FOOTPRINT_STRIDE === 0);
    const empty: string[] = [];
    for (const f of files) {
      current = f.slice(FOOTPRINTS.length + 1);
      const { layers } = paint_board(board_for_footprint(readFileSync(f, 'utf8')));
      let w = 0;
      let h = 0;
      for (const l of layers.in_display_order()) {
        const b = l.bbox;
        w = Math.max(w, b.w);
        h = Math.max(h, b.h);
      }
      if (!(w > 0 && h > 0)) empty.push(current);
    }
    console.log(`painted ${files.length} stock footprints, ${warnings.length} painter warnings, ${empty.length} empty`);
    expect(files.length).toBeGreaterThan(10000 / FOOTPRINT_STRIDE);
    expect(warnings.slice(0, 20)).toEqual([]);
    expect(empty.slice(0, 20)).toEqual([]);
  }, 600_000);
});

describe.skipIf(!existsSync(DEMOS))('demo boards through the board painters', () => {
  it('paints every accepted demo board without an exception', () => {
    const files = walk(DEMOS, '.kicad_pcb').filter((f) => statSync(f).size <= DEMO_MAX_BYTES);
    let painted = 0;
    const failed: string[] = [];
    for (const f of files) {
      current = f.slice(DEMOS.length + 1);
      let board: KicadPCB;
      try {
        board = new KicadPCB(f, readFileSync(f, 'utf8'));
      } catch {
        continue; // not accepted by the reader (its own corpus test covers which)
      }
      try {
        paint_board(board);
        painted++;
      } catch (e) {
        failed.push(`${current}: ${(e as Error).message}`);
      }
    }
    console.log(`painted ${painted} of ${files.length} demo boards`);
    expect(failed).toEqual([]);
    expect(painted).toBeGreaterThan(FULL ? 10 : 3);
  }, 600_000);
});

describe.skipIf(!existsSync(SYMBOLS))('stock symbols through the schematic painters', () => {
  it('paints every unit of every placeable stock symbol with no painter warning', () => {
    const files = walk(SYMBOLS, '.kicad_sym').filter((_, i) => i % SYMBOL_LIB_STRIDE === 0);
    let symbols = 0;
    let units = 0;
    const failed: string[] = [];
    const empty: string[] = [];
    for (const f of files) {
      const lib = new KicadSymbolLib(f, readFileSync(f, 'utf8'));
      for (const sym of lib.symbols) {
        // a derived symbol is drawn with its base symbol's graphics and pins
        let base: LibSymbol | undefined = sym;
        while (base?.extends) base = lib.by_name(base.extends);
        if (!base) {
          failed.push(`${sym.name}: base symbol missing`);
          continue;
        }
        symbols++;
        for (let unit = 1; unit <= Math.max(base.unit_count, 1); unit++) {
          current = `${f.slice(SYMBOLS.length + 1)}:${sym.name} unit ${unit}`;
          units++;
          try {
            const { layers } = paint_items([place_symbol(base, unit)]);
            const body = [':Symbol:Foreground', ':Symbol:Background', ':Symbol:Pin']
              .map((n) => layers.by_name(n)!.bbox);
            if (!body.some((b) => b.w > 0 || b.h > 0)) empty.push(current);
          } catch (e) {
            failed.push(`${current}: ${(e as Error).message}`);
          }
        }
      }
    }
    console.log(`painted ${units} units of ${symbols} stock symbols from ${files.length} libraries, ` +
      `${warnings.length} painter warnings, ${empty.length} empty`);
    expect(failed.slice(0, 20)).toEqual([]);
    expect(warnings.slice(0, 20)).toEqual([]);
    expect(empty.slice(0, 20)).toEqual([]);
    expect(units).toBeGreaterThan(FULL ? 20000 : 500);
  }, 600_000);
});

describe.skipIf(!existsSync(DEMOS))('demo schematics through the schematic painters', () => {
  it('paints every accepted demo schematic without an exception', () => {
    const files = walk(DEMOS, '.kicad_sch').filter((f) => statSync(f).size <= DEMO_MAX_BYTES);
    let painted = 0;
    const failed: string[] = [];
    for (const f of files) {
      current = f.slice(DEMOS.length + 1);
      let sch: KicadSch;
      try {
        sch = new KicadSch(f, readFileSync(f, 'utf8'));
      } catch {
        continue;
      }
      try {
        paint_schematic(sch);
        painted++;
      } catch (e) {
        failed.push(`${current}: ${(e as Error).message}`);
      }
    }
    console.log(`painted ${painted} of ${files.length} demo schematics`);
    expect(failed).toEqual([]);
    expect(painted).toBeGreaterThan(FULL ? 20 : 5);
  }, 600_000);
});

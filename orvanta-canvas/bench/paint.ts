// Paint time with the recording renderer for the largest stock footprint, symbol and demo board
// (read from the system's KiCad installation). A benchmark, not a test: it prints figures only.
//
//   npx vite-node bench/paint.ts

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { KicadPCB } from '../src/canvas/kicad/board';
import { log } from '../src/canvas/kicad/parser';
import { KicadSymbolLib, type LibSymbol } from '../src/canvas/kicad/schematic';
import { RecordingRenderer } from '../src/canvas/graphics/null-renderer';
import { project_log } from '../src/canvas/viewers/base/painter';
import { board_for_footprint, paint_board } from '../src/canvas/viewers/board/testing';
import { paint_items, place_symbol } from '../src/canvas/viewers/schematic/testing';

const KICAD = '/usr/share/kicad';
log.info = () => {};
log.warn = () => {};
project_log.debug = () => {};

function walk(dir: string, ext: string, out: string[] = []): string[] {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) walk(p, ext, out);
    else if (e.name.endsWith(ext)) out.push(p);
  }
  return out;
}
const largest = (files: string[]) => files.reduce((a, b) => (statSync(b).size > statSync(a).size ? b : a));

function report(name: string, run: () => RecordingRenderer) {
  run();
  const times: number[] = [];
  let gfx!: RecordingRenderer;
  for (let i = 0; i < 5; i++) {
    const t = performance.now();
    gfx = run();
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  const counts = [...gfx.counts()].filter(([, n]) => n > 0);
  const total = counts.reduce((a, [, n]) => a + n, 0);
  console.log(`${name}: paint ${times[2]!.toFixed(1)} ms (median of 5, model already read), ${total} shapes`);
  console.log(`  per layer: ${counts.map(([l, n]) => `${l} ${n}`).join(', ')}`);
}

const fp_file = largest(walk(join(KICAD, 'footprints'), '.kicad_mod'));
const fp_board = board_for_footprint(readFileSync(fp_file, 'utf8'));
report(`largest footprint ${fp_file.slice(KICAD.length + 1)}`,
  () => paint_board(fp_board, new RecordingRenderer()).gfx as RecordingRenderer);

const pcb_file = largest(walk(join(KICAD, 'demos'), '.kicad_pcb').filter((f) => {
  try {
    new KicadPCB(f, readFileSync(f, 'utf8'));
    return true;
  } catch {
    return false;
  }
}));
const pcb = new KicadPCB(pcb_file, readFileSync(pcb_file, 'utf8'));
report(`largest demo board ${pcb_file.slice(KICAD.length + 1)}`,
  () => paint_board(pcb, new RecordingRenderer()).gfx as RecordingRenderer);

let best: { sym: LibSymbol; drawn: number; lib: string } | null = null;
for (const f of walk(join(KICAD, 'symbols'), '.kicad_sym')) {
  const lib = new KicadSymbolLib(f, readFileSync(f, 'utf8'));
  for (const s of lib.symbols) {
    if (s.extends) continue;
    const n = s.pins.length + s.children.reduce((a, c) => a + c.pins.length + c.drawings.length, 0);
    if (!best || n > best.drawn) best = { sym: s, drawn: n, lib: f };
  }
}
if (best) {
  const sym = best.sym;
  report(`largest symbol ${sym.name} (${best.lib.slice(KICAD.length + 1)}), all units`, () => {
    const gfx = new RecordingRenderer();
    paint_items([...Array(Math.max(sym.unit_count, 1)).keys()].map((u) => place_symbol(sym, u + 1)), gfx);
    return gfx;
  });
}

// Paint time with the recording renderer for the largest stock footprint, symbol and demo board
// (read from the system's KiCad installation). A benchmark, not a test: it prints figures only.
//
//   node --expose-gc ../node_modules/vite-node/vite-node.mjs bench/paint.ts
//
// (with --expose-gc each timed paint starts after a full collection)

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

/**
 * Paints a model just read (the first paint, which also fills the model's own lazily made lists) and
 * paints it again, five times each after one warm-up, and prints the medians and the shapes per layer.
 */
function report<M>(name: string, read: () => M, paint: (model: M) => RecordingRenderer) {
  paint(read());
  const first: number[] = [];
  const again: number[] = [];
  let gfx!: RecordingRenderer;
  for (let i = 0; i < 5; i++) {
    const model = read();
    (globalThis as { gc?: () => void }).gc?.();
    let t = performance.now();
    paint(model);
    first.push(performance.now() - t);
    t = performance.now();
    gfx = paint(model);
    again.push(performance.now() - t);
  }
  const median = (v: number[]) => [...v].sort((a, b) => a - b)[2]!.toFixed(1);
  const counts = [...gfx.counts()].filter(([, n]) => n > 0);
  const total = counts.reduce((a, [, n]) => a + n, 0);
  console.log(`${name}: ${total} shapes; paint of a model just read ${median(first)} ms, ` +
    `repaint ${median(again)} ms (medians of 5)`);
  console.log(`  per layer: ${counts.map(([l, n]) => `${l} ${n}`).join(', ')}`);
}

const fp_file = largest(walk(join(KICAD, 'footprints'), '.kicad_mod'));
const fp_text = readFileSync(fp_file, 'utf8');
report(`largest footprint ${fp_file.slice(KICAD.length + 1)}`, () => board_for_footprint(fp_text),
  (board) => paint_board(board, new RecordingRenderer()).gfx as RecordingRenderer);

const pcb_file = largest(walk(join(KICAD, 'demos'), '.kicad_pcb').filter((f) => {
  try {
    new KicadPCB(f, readFileSync(f, 'utf8'));
    return true;
  } catch {
    return false;
  }
}));
const pcb_text = readFileSync(pcb_file, 'utf8');
report(`largest demo board ${pcb_file.slice(KICAD.length + 1)}`, () => new KicadPCB(pcb_file, pcb_text),
  (pcb) => paint_board(pcb, new RecordingRenderer()).gfx as RecordingRenderer);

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
  const lib_file = best.lib;
  const lib_text = readFileSync(lib_file, 'utf8');
  report(`largest symbol ${sym.name} (${lib_file.slice(KICAD.length + 1)}), all units`, () => {
    const s = new KicadSymbolLib(lib_file, lib_text).by_name(sym.name)!;
    return [...Array(Math.max(s.unit_count, 1)).keys()].map((u) => place_symbol(s, u + 1));
  }, (placed) => {
    const gfx = new RecordingRenderer();
    paint_items(placed, gfx);
    return gfx;
  });
}

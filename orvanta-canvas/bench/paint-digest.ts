// Digests of everything the recording renderer records for a few stock parts and demo documents (read
// from the system's KiCad installation): every shape of every render layer with its exact numbers and
// colour, and every view layer's item boxes. Keeps painter changes that must not alter the drawing honest.
//
//   npx vite-node bench/paint-digest.ts -- --save FILE    writes the digests
//   npx vite-node bench/paint-digest.ts -- --check FILE   compares with them, exit status 1 on a difference

import { createHash } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { KicadPCB } from '../src/canvas/kicad/board';
import { log } from '../src/canvas/kicad/parser';
import { KicadSch, KicadSymbolLib, type LibSymbol } from '../src/canvas/kicad/schematic';
import type { Color } from '../src/canvas/base/color';
import { NullRenderLayer, RecordingRenderer } from '../src/canvas/graphics/null-renderer';
import { Arc, Circle, Polygon, Polyline, type Shape } from '../src/canvas/graphics/shapes';
import { project_log } from '../src/canvas/viewers/base/painter';
import type { ViewLayerSet } from '../src/canvas/viewers/base/view-layers';
import { canvas_log } from '../src/canvas/viewers/board/painter';
import { board_for_footprint, paint_board } from '../src/canvas/viewers/board/testing';
import { paint_items, paint_schematic, place_symbol } from '../src/canvas/viewers/schematic/testing';

const KICAD = '/usr/share/kicad';
log.info = () => {};
log.warn = () => {};
project_log.debug = () => {};
project_log.warn = () => {};
canvas_log.warn = () => {};

const FOOTPRINTS = [
  'Resistor_SMD.pretty/R_0603_1608Metric',
  'Package_DFN_QFN.pretty/QFN-16-1EP_3x3mm_P0.5mm_EP1.7x1.7mm',
  'Package_BGA.pretty/BGA-100_11.0x11.0mm_Layout10x10_P1.0mm_Ball0.5mm_Pad0.4mm_NSMD',
  'Connector_JST.pretty/JST_XH_B2B-XH-A_1x02_P2.50mm_Vertical',
  'Package_BGA.pretty/Xilinx_FFG1926_FFG1927_FFG1928_FFG1930',
  'Symbol.pretty/KiCad-Logo2_12mm_SilkScreen', 'Symbol.pretty/Smolhaj_Scale_0.1',
];
const BOARDS = ['pic_programmer/pic_programmer', 'vme-wren/vme-wren', 'custom_pads_test/custom_pads_test',
  'microwave/microwave', 'complex_hierarchy/complex_hierarchy', 'video/video',
  'interf_u/interf_u'];
const SYMBOLS: [string, string][] = [['Device', 'R'], ['Amplifier_Operational', 'LM358'],
  ['FPGA_Xilinx_Virtex7', 'XC7VX1140T-FLG1928'], ['MCU_ST_STM32F4', 'STM32F407VGTx'], ['power', 'GND']];
const SCHEMATICS = ['pic_programmer/pic_programmer', 'complex_hierarchy/ampli_ht', 'vme-wren/fpga-power',
  'multichannel/multichannel_mixer'];

const num = (n: number) => String(n);
const col = (c: Color | false | null | undefined) => (c ? `${c.r},${c.g},${c.b},${c.a}` : String(c));

function shape_text(s: Shape): string {
  if (s instanceof Circle) return `C ${num(s.center.x)} ${num(s.center.y)} ${num(s.radius)} ${col(s.color)}`;
  if (s instanceof Polyline) {
    return `L ${num(s.width)} ${col(s.color)} ${s.points.map((p) => `${num(p.x)},${num(p.y)}`).join(' ')}`;
  }
  if (s instanceof Polygon) return `P ${col(s.color)} ${s.points.map((p) => `${num(p.x)},${num(p.y)}`).join(' ')}`;
  if (s instanceof Arc) return `A ${num(s.center.x)} ${num(s.center.y)} ${num(s.radius)}`;
  return `? ${JSON.stringify(s)}`;
}

function digest(gfx: RecordingRenderer, layers: ViewLayerSet): Record<string, string> {
  const out: Record<string, string> = {};
  for (const l of gfx.layers as Iterable<NullRenderLayer>) {
    const h = createHash('sha256');
    for (const s of l.shapes) h.update(shape_text(s) + '\n');
    out[`shapes ${l.name}`] = `${l.shapes.length} ${h.digest('hex').slice(0, 16)}`;
  }
  for (const l of layers.in_display_order()) {
    const h = createHash('sha256');
    for (const b of l.boxes.values()) h.update(`${num(b.x)} ${num(b.y)} ${num(b.w)} ${num(b.h)}\n`);
    out[`boxes ${l.name}`] = `${l.boxes.size} ${h.digest('hex').slice(0, 16)}`;
  }
  return out;
}

function all(): Record<string, Record<string, string>> {
  const out: Record<string, Record<string, string>> = {};
  for (const f of FOOTPRINTS) {
    const p = join(KICAD, 'footprints', `${f}.kicad_mod`);
    if (!existsSync(p)) continue;
    const r = paint_board(board_for_footprint(readFileSync(p, 'utf8')));
    out[`fp ${f}`] = digest(r.gfx as RecordingRenderer, r.layers);
  }
  for (const f of BOARDS) {
    const p = join(KICAD, 'demos', `${f}.kicad_pcb`);
    if (!existsSync(p)) continue;
    const r = paint_board(new KicadPCB(p, readFileSync(p, 'utf8')));
    out[`pcb ${f}`] = digest(r.gfx as RecordingRenderer, r.layers);
  }
  for (const [lib_name, name] of SYMBOLS) {
    const p = join(KICAD, 'symbols', `${lib_name}.kicad_sym`);
    if (!existsSync(p)) continue;
    const lib = new KicadSymbolLib(p, readFileSync(p, 'utf8'));
    let sym: LibSymbol | undefined = lib.by_name(name);
    while (sym?.extends) sym = lib.by_name(sym.extends);
    if (!sym) continue;
    for (let unit = 1; unit <= Math.max(sym.unit_count, 1); unit++) {
      for (const angle of unit === 1 ? [0, 90, 180, 270] : [0]) {
        const r = paint_items([place_symbol(sym, unit, 10, 20, angle)]);
        out[`sym ${lib_name}:${name} unit ${unit} at ${angle}`] = digest(r.gfx as RecordingRenderer, r.layers);
      }
    }
  }
  for (const f of SCHEMATICS) {
    const p = join(KICAD, 'demos', `${f}.kicad_sch`);
    if (!existsSync(p)) continue;
    const r = paint_schematic(new KicadSch(p, readFileSync(p, 'utf8')));
    out[`sch ${f}`] = digest(r.gfx as RecordingRenderer, r.layers);
  }
  return out;
}

const args = process.argv.slice(2).filter((a) => a !== '--');
const mode = args[0];
const file = args[1];
if (!file || (mode !== '--save' && mode !== '--check')) {
  console.log('usage: paint-digest.ts --save FILE | --check FILE');
  process.exit(2);
}
if (!existsSync(KICAD)) {
  console.log(`${KICAD} is absent: nothing to digest`);
  process.exit(0);
}
const now = all();
if (mode === '--save') {
  writeFileSync(file, JSON.stringify(now, null, 1));
  console.log(`saved digests of ${Object.keys(now).length} documents to ${file}`);
} else {
  const before = JSON.parse(readFileSync(file, 'utf8')) as Record<string, Record<string, string>>;
  const diffs: string[] = [];
  for (const doc of new Set([...Object.keys(before), ...Object.keys(now)])) {
    const a = before[doc] ?? {};
    const b = now[doc] ?? {};
    for (const k of new Set([...Object.keys(a), ...Object.keys(b)])) {
      if (a[k] !== b[k]) diffs.push(`${doc}: ${k}: ${a[k] ?? 'absent'} -> ${b[k] ?? 'absent'}`);
    }
  }
  for (const d of diffs.slice(0, 40)) console.log(d);
  console.log(diffs.length ? `${diffs.length} differences` : `all ${Object.keys(now).length} documents identical`);
  process.exit(diffs.length ? 1 : 0);
}

// Browser entry of the screenshot and paint benchmark: paints one KiCad text onto a canvas.
// The text arrives as a script value and is only parsed, never put into markup.

import { Camera2, Vec2, BBox } from '../src/canvas/base/math';
import { Canvas2DRenderer } from '../src/canvas/graphics/canvas2d';
import { RecordingRenderer } from '../src/canvas/graphics/null-renderer';
import type { Renderer } from '../src/canvas/graphics/renderer';
import { KicadPCB } from '../src/canvas/kicad/board';
import { KicadSch, KicadSymbolLib } from '../src/canvas/kicad/schematic';
import theme from '../src/canvas/themes/kicad-default';
import type { ViewLayerSet } from '../src/canvas/viewers/base/view-layers';
import { board_for_footprint, paint_board } from '../src/canvas/viewers/board/testing';
import { paint_items, paint_schematic, place_symbol } from '../src/canvas/viewers/schematic/testing';

type Kind = 'fp' | 'pcb' | 'sym' | 'sch';

/** Reads the text once and gives the painting of what was read onto any renderer. */
function load(kind: Kind, text: string, name?: string, unit?: number): (gfx: Renderer) => ViewLayerSet {
  if (kind === 'fp') {
    const board = board_for_footprint(text);
    return (gfx) => paint_board(board, gfx).layers;
  }
  if (kind === 'pcb') {
    const board = new KicadPCB('board.kicad_pcb', text);
    return (gfx) => paint_board(board, gfx).layers;
  }
  if (kind === 'sch') {
    const sch = new KicadSch('s.kicad_sch', text);
    return (gfx) => paint_schematic(sch, gfx).layers;
  }
  const lib = new KicadSymbolLib('l.kicad_sym', text);
  let sym = lib.by_name(name ?? '');
  // a derived symbol is drawn with its base symbol's graphics and pins
  while (sym?.extends) sym = lib.by_name(sym.extends);
  if (!sym) throw new Error(`no symbol ${name}`);
  const placed = place_symbol(sym, unit ?? 1);
  return (gfx) => paint_items([placed], gfx).layers;
}

function fit(layers: ViewLayerSet, w: number, h: number): Camera2 {
  const boxes: BBox[] = [];
  for (const l of layers.in_display_order()) if (l.visible) boxes.push(l.bbox);
  const b = BBox.combine(boxes).grow(1);
  const zoom = Math.min(w / b.w, h / b.h);
  return new Camera2(new Vec2(w, h), b.center, zoom);
}

export interface PaintReport {
  read_ms: number;
  paint_ms: number;
  record_ms: number;
  redraw_ms: number;
  frame_ms: number;
  commands: Record<string, number>;
  differing: number;
}

function draw(gfx: Canvas2DRenderer, layers: ViewLayerSet, camera: Camera2) {
  gfx.clear_canvas();
  for (const l of layers.in_display_order()) {
    if (l.visible && l.graphics) l.graphics.render(camera.matrix, 0, 1);
  }
}

async function ovPaint(kind: Kind, text: string, name?: string, unit?: number): Promise<PaintReport> {
  const canvas = document.querySelector('canvas')!;
  const tr = performance.now();
  const paint = load(kind, text, name, unit);
  const read_ms = performance.now() - tr;
  // each paint three times, the first with the code still cold; the medians are reported
  const median = (v: number[]) => [...v].sort((a, b) => a - b)[1]!;
  const records: number[] = [];
  for (let i = 0; i < 3; i++) {
    const t0 = performance.now();
    paint(new RecordingRenderer());
    records.push(performance.now() - t0);
  }
  const record_ms = median(records);
  const board = kind === 'fp' || kind === 'pcb';
  const paints: number[] = [];
  let gfx!: Canvas2DRenderer;
  let layers!: ViewLayerSet;
  for (let i = 0; i < 3; i++) {
    if (gfx) {
      layers.dispose();
      gfx.dispose();
    }
    gfx = new Canvas2DRenderer(canvas);
    await gfx.setup();
    gfx.background_color = board ? theme.board.background : theme.schematic.background;
    gfx.state.stroke_width = board ? 0 : 0.1524;
    const t1 = performance.now();
    layers = paint(gfx);
    paints.push(performance.now() - t1);
  }
  const paint_ms = median(paints);
  const rect = canvas.getBoundingClientRect();
  const camera = fit(layers, rect.width, rect.height);
  draw(gfx, layers, camera);
  // a pan: the camera moves a little between redraws; the median of five
  const redraws: number[] = [];
  for (let i = 0; i < 5; i++) {
    const t2 = performance.now();
    camera.center = camera.center.add(new Vec2(0.1, 0.1));
    draw(gfx, layers, camera);
    // reading a pixel waits for the drawing to be done
    gfx.ctx2d!.getImageData(0, 0, 1, 1);
    redraws.push(performance.now() - t2);
  }
  redraws.sort((a, b) => a - b);
  const redraw_ms = redraws[2]!;
  // a pan at the display's pace: one move and redraw per animation frame; the median time between
  // frames, after ten to settle, shows whether the drawing keeps up (16.7 ms at 60 frames a second)
  const stamps: number[] = [];
  const before = camera.center;
  await new Promise<void>((done) => {
    const step = (ts: number) => {
      stamps.push(ts);
      camera.center = camera.center.add(new Vec2(0.1, 0.1));
      draw(gfx, layers, camera);
      if (stamps.length < 40) requestAnimationFrame(step);
      else done();
    };
    requestAnimationFrame(step);
  });
  const gaps = stamps.slice(11).map((t, i) => t - stamps[i + 10]!).sort((a, b) => a - b);
  const frame_ms = gaps[gaps.length >> 1]!;
  // the screenshot and the pixel count show the view as it was before this pan
  camera.center = before;
  draw(gfx, layers, camera);
  const commands: Record<string, number> = {};
  for (const l of gfx.layers) if (l.commands.length) commands[l.name] = l.commands.length;
  const ctx = gfx.ctx2d!;
  const px = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  const bg = gfx.background_color;
  let differing = 0;
  for (let i = 0; i < px.length; i += 4) {
    if (Math.abs(px[i]! - bg.r_255) + Math.abs(px[i + 1]! - bg.g_255) + Math.abs(px[i + 2]! - bg.b_255) > 24) {
      differing++;
    }
  }
  return { read_ms, paint_ms, record_ms, redraw_ms, frame_ms, commands, differing };
}

(globalThis as { ovPaint?: typeof ovPaint }).ovPaint = ovPaint;

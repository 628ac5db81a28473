import { afterEach, describe, expect, it, vi } from 'vitest';
import { Vec2 } from '../../base/math';
import { Circle, Polygon, Polyline } from '../../graphics/shapes';
import { NullRenderLayer, RecordingRenderer } from '../../graphics/null-renderer';
import { KicadPCB } from '../../kicad/board';
import theme from '../../themes/kicad-default';
import { LayerSet } from './layers';
import { canvas_log } from './painter';
import { board_for_footprint, paint_board } from './testing';

const fp = (body: string) => `(footprint "T" (layer "F.Cu") (at 0 0) ${body})`;
const smd = '(pad "1" smd roundrect (at 0 0) (size 2 1) (layers "F.Cu" "F.Paste" "F.Mask") (roundrect_rratio 0.25))';
const tht = '(pad "2" thru_hole oval (at 3 0) (size 1 1) (drill 0.6) (layers "*.Cu" "*.Mask"))';

function shapes(gfx: RecordingRenderer, name: string) {
  return [...gfx.layers].filter((l) => l.name === name).flatMap((l) => (l as NullRenderLayer).shapes);
}

afterEach(() => vi.restoreAllMocks());

describe('board view layers', () => {
  it('adds physical layers only when the board has them, virtual layers always', () => {
    const board = board_for_footprint(fp(''));
    const set = new LayerSet(board, theme.board);
    expect(set.by_name('In1.Cu')).toBeUndefined();
    expect(set.by_name(':In1.Cu:Zones')).toBeUndefined();
    expect(set.by_name(':F.Cu:Zones')!.color).toEqual(theme.board.copper['f']);
    expect(set.by_name(':Pad:Holes')!.color).toEqual(theme.board.background);
    expect(set.by_name('F.SilkS')!.color).toEqual(theme.board.f_silks);
    const order = [...set.in_display_order()].map((l) => l.name);
    expect(order.slice(0, 3)).toEqual([':Grid', ':DrawingSheet', 'B.Fab']);
    expect(order.slice(order.indexOf('B.Cu'), order.indexOf('B.Cu') + 4))
      .toEqual(['B.Cu', ':B.Cu:Zones', ':B.Cu:BBViaHoleWalls', ':B.Cu:BBViaHoles']);
    expect(order.slice(-3)).toEqual(['Cmts.User', 'Dwgs.User', ':Overlay']);
    expect(order).toHaveLength(40);
  });
});

describe('pad painter', () => {
  it('puts SMD and through-hole pads on their layers', () => {
    const { layers } = paint_board(board_for_footprint(fp(smd + tht)));
    const on = (n: string) => layers.by_name(n)!.items.length;
    const pads = (n: string) => layers.by_name(n)!.items;
    expect(on(':Pads:Front')).toBe(1);
    const board = board_for_footprint(fp(smd + tht));
    const { painter } = paint_board(board);
    const [p1, p2] = board.footprints[0]!.pads;
    expect(painter.layers_for(p1)).toEqual([':Pads:Front', 'F.Paste', 'F.Mask', ':Pads:Front:NetName']);
    expect(painter.layers_for(p2)).toEqual([':Pads:Front', ':Pads:Back', 'F.Mask', 'B.Mask', ':Pad:HoleWalls',
      ':Pad:Holes:NetName', ':Pad:Holes']);
    expect(pads(':Pad:Holes')).toHaveLength(1);
  });

  it('fills and strokes a round rectangle and draws a square oval as a disc', () => {
    const { gfx } = paint_board(board_for_footprint(fp(smd + tht)));
    const front = shapes(gfx as RecordingRenderer, ':Pads:Front');
    const poly = front.find((s) => s instanceof Polygon) as Polygon;
    expect(poly.points.map((p) => [p.x, p.y])).toEqual(
      expect.arrayContaining([[-0.75, 0.25], [0.75, 0.25], [0.75, -0.25], [-0.75, -0.25]].map((v) =>
        v.map((x) => expect.closeTo(x, 9)))));
    const outline = front.find((s) => s instanceof Polyline) as Polyline;
    expect(outline.width).toBeCloseTo(0.5);
    const disc = front.find((s) => s instanceof Circle) as Circle;
    expect(disc.radius).toBeCloseTo(0.5);
    expect(disc.center.x).toBeCloseTo(3);
    const hole = shapes(gfx as RecordingRenderer, ':Pad:Holes')[0] as Circle;
    expect(hole.radius).toBeCloseTo(0.3);
  });

  it('turns the number and net name of a tall pad and stacks them', () => {
    const pad = '(pad "1" smd rect (at 0 0) (size 1 2) (layers "F.Cu") (net 1 "GND"))';
    const { gfx } = paint_board(board_for_footprint(fp(pad)));
    const lines = shapes(gfx as RecordingRenderer, ':Pads:Front:NetName') as Polyline[];
    expect(lines.length).toBeGreaterThan(3);
    // turned by 90 degrees: the text runs along y, the number left of the net name
    const box = (ls: Polyline[]): [number, number, number, number] => {
      const pts = ls.flatMap((l) => l.points);
      return [Math.min(...pts.map((p) => p.x)), Math.max(...pts.map((p) => p.x)),
        Math.min(...pts.map((p) => p.y)), Math.max(...pts.map((p) => p.y))];
    };
    const [x1, x2, y1, y2] = box(lines);
    expect(y2 - y1).toBeGreaterThan(x2 - x1);
    expect(x2).toBeLessThan(0.5);
    expect(x1).toBeGreaterThan(-0.5);
  });

  it('shows X for a no-connect pad and warns on an unknown type, still drawing it', () => {
    const warn = vi.spyOn(canvas_log, 'warn').mockImplementation(() => {});
    const pads = '(pad "" smd circle (at 0 0) (size 1 1) (layers "F.Cu") (pintype "no_connect"))' +
      '(pad "3" weird circle (at 2 0) (size 1 1) (layers "F.Cu"))';
    const { gfx } = paint_board(board_for_footprint(fp(pads)));
    expect(warn).toHaveBeenCalledWith('Unhandled pad type "weird"');
    expect(shapes(gfx as RecordingRenderer, ':Pads:Front').filter((x) => x instanceof Circle)).toHaveLength(2);
    expect(shapes(gfx as RecordingRenderer, ':Pads:Front:NetName').length).toBeGreaterThan(1);
  });
});

describe('graphic items', () => {
  it('fills a circle out to the full width and strokes an unfilled one', () => {
    const body = '(fp_circle (center 0 0) (end 1 0) (stroke (width 0.2) (type solid)) (fill yes) (layer "F.SilkS"))' +
      '(fp_circle (center 5 0) (end 6 0) (stroke (width 0.1) (type solid)) (fill no) (layer "F.SilkS"))';
    const { gfx } = paint_board(board_for_footprint(fp(body)));
    const s = shapes(gfx as RecordingRenderer, 'F.SilkS');
    expect((s[0] as Circle).radius).toBeCloseTo(1.2);
    expect(s[1]).toBeInstanceOf(Polyline);
    expect((s[1] as Polyline).width).toBeCloseTo(0.1);
  });

  it('draws footprint texts with the stroke font and skips hidden ones', () => {
    const body = '(fp_text user "AB" (at 0 0) (layer "F.Fab") (effects (font (size 1 1) (thickness 0.15))))' +
      '(fp_text user "CD" (at 0 2) (layer "F.Fab") hide (effects (font (size 1 1) (thickness 0.15))))';
    const { gfx, layers } = paint_board(board_for_footprint(fp(body)));
    const s = shapes(gfx as RecordingRenderer, 'F.Fab') as Polyline[];
    expect(s.length).toBeGreaterThanOrEqual(3);
    expect(s[0]!.width).toBeCloseTo(0.15);
    expect(layers.by_name('F.Fab')!.bbox.w).toBeGreaterThan(1);
    expect(layers.by_name('F.Fab')!.bbox.h).toBeLessThan(2);
  });

  it('moves footprint items with the footprint', () => {
    const board = new KicadPCB('b', `(kicad_pcb (version 20241229) (layers (0 "F.Cu" signal) (37 "F.SilkS" user))
      (footprint "X" (layer "F.Cu") (at 10 20 90)
        (fp_line (start 0 0) (end 1 0) (stroke (width 0.1) (type solid)) (layer "F.SilkS"))))`);
    const { layers } = paint_board(board);
    const b = layers.by_name('F.SilkS')!.bbox;
    expect(b.center.x).toBeCloseTo(10);
    expect(b.center.y).toBeCloseTo(19.5);
    expect(new Vec2(b.w, b.h).y).toBeCloseTo(1.2);
  });
});

describe('footprint properties', () => {
  it('draws a property at its place relative to the footprint', () => {
    const board = new KicadPCB('b', `(kicad_pcb (version 20241229) (layers (0 "F.Cu" signal) (37 "F.SilkS" user))
      (footprint "X" (layer "F.Cu") (at 50 40)
        (property "Reference" "R1" (at 0 -2 0) (layer "F.SilkS") (effects (font (size 1 1) (thickness 0.15))))))`);
    const { layers } = paint_board(board);
    const b = layers.by_name('F.SilkS')!.bbox;
    expect(b.center.x).toBeCloseTo(50, 0);
    expect(b.center.y).toBeCloseTo(38, 0);
  });
});

import { readFileSync } from 'node:fs';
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

const prop_board = (prop: string) => paint_board(board_for_footprint(fp(prop))).gfx as RecordingRenderer;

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

  it('fails on a footprint or pad angle that is not a number rather than drawing the pad unturned', () => {
    const pads = '(pad "1" smd circle (at 1 0) (size 1 1) (layers "F.Cu"))';
    for (const [fp_rot, pad_rot] of [[Number.NaN, 0], [0, Number.NaN]]) {
      const board = board_for_footprint(fp(pads));
      const f = board.footprints[0]!;
      f.at!.rotation = fp_rot!;
      f.pads[0]!.at!.rotation = pad_rot!;
      expect(() => paint_board(board), `${fp_rot} ${pad_rot}`).toThrow('Invalid parameters');
    }
  });
});

describe('width-0 shapes against KiCad 9', () => {
  // stock footprints and KiCad's own plot of them (kicad-cli fp export svg), kept in the repository
  const dir = new URL('../../../../../tests/fixtures/kicad-width0/', import.meta.url);
  const read = (file: string) => readFileSync(new URL(file, dir), 'utf8');
  /** The plot's filled polygons of one colour, as point lists. */
  const plotted = (svg: string, color: string) =>
    [...svg.matchAll(/<path style="fill:(#[0-9A-F]{6});[^"]*stroke:none;[^"]*"\s*d="M ([^"Z]*)Z"/g)]
      .filter((m) => m[1] === color)
      .map((m) => m[2]!.trim().split(/\s+/).map((xy) => xy.split(',').map(Number) as [number, number]));
  /** The same corners, in any order, to the plot's 0.0001 mm (a closing corner counted once). */
  const same = (a: [number, number][], b: [number, number][], dx: number, dy: number) => {
    const near = (p: [number, number], q: [number, number]) =>
      Math.abs(p[0] + dx - q[0]) < 2e-4 && Math.abs(p[1] + dy - q[1]) < 2e-4;
    return a.every((p) => b.some((q) => near(p, q))) && b.every((q) => a.some((p) => near(p, q)));
  };

  it.each([
    // footprint, our layer, the plot's colour of that layer, what the polygons are
    ['D_SMA-SMB_Universal_Handsoldering', ':Pads:Front', '#C83434', 'trapezoid pads'],
    ['D_SMA-SMB_Universal_Handsoldering', 'F.Mask', '#D864FF', 'trapezoid pads'],
    ['AMS_OLGA-8_2x3.1mm_P0.8mm', ':Pads:Front', '#C83434', 'round rectangles of ratio 0'],
    ['AMS_OLGA-8_2x3.1mm_P0.8mm', 'F.Mask', '#D864FF', 'round rectangles of ratio 0'],
    ['SolderJumper-2_P1.3mm_Open_TrianglePad1.0x1.5mm', 'F.Mask', '#D864FF', 'a filled rectangle of width 0'],
  ])('draws %s on %s as KiCad plots its %s: the fill alone', (name, layer, color, _what) => {
    const gfx = paint_board(board_for_footprint(read(`${name}.kicad_mod`))).gfx as RecordingRenderer;
    const drawn = shapes(gfx, layer);
    // nothing stroked: an outline of width 0 would be drawn at the width in force or one pixel wide
    expect(drawn.filter((s) => s instanceof Polyline)).toEqual([]);
    const ours = drawn.filter((s): s is Polygon => s instanceof Polygon)
      .map((s) => s.points.map((p) => [p.x, p.y] as [number, number]));
    // the plot's four-cornered polygons (a custom pad is plotted merged with its anchor, a chamfered pad
    // with its fifth corner: both are left out)
    const theirs = plotted(read(`${name}.svg`), color).filter((p) => p.length === 4);
    expect(theirs.length).toBeGreaterThan(0);
    // the plot is shifted: some shift puts every one of its polygons onto one of ours
    const first = theirs[0]!;
    const shifts = ours.flatMap((p) => p.map(([x, y]) => [first[0]![0] - x, first[0]![1] - y] as [number, number]));
    const fits = shifts.filter(([dx, dy]) => theirs.every((p) => ours.some((q) => same(q, p, dx, dy))));
    expect(fits.length, `${theirs.length} plotted polygons`).toBeGreaterThan(0);
  });
});

describe('width-0 outlines as KiCad plots them', () => {
  // kicad-cli fp export svg of these items: a dashed width-0 line in dashes of 1.1 mm and gaps of 0.4 mm
  // (the pattern of its 0.1 mm plot pen), an unfilled width-0 polygon as its outline, filled ones as
  // their fill alone whatever their stroke type
  it.each([
    ['a dashed line', '(fp_line (start 0 0) (end 10 0) (stroke (width 0) (type dash)) (layer "F.SilkS"))',
      [[0, 1.1], [1.5, 2.6], [3, 4.1], [4.5, 5.6], [6, 7.1], [7.5, 8.6], [9, 10]], 0],
    ['a dotted line', '(fp_line (start 0 0) (end 1 0) (stroke (width 0) (type dot)) (layer "F.SilkS"))',
      [[0, 0.02], [0.42, 0.44], [0.84, 0.86]], 0],
    ['an unfilled polygon',
      '(fp_poly (pts (xy 0 0) (xy 10 0) (xy 10 3)) (stroke (width 0) (type solid)) (fill no) (layer "F.SilkS"))',
      [[0, 10, 10, 0]], 0],
    ['a filled polygon',
      '(fp_poly (pts (xy 0 0) (xy 10 0) (xy 10 3)) (stroke (width 0) (type solid)) (fill yes) (layer "F.SilkS"))',
      [], 1],
    ['a filled dashed polygon',
      '(fp_poly (pts (xy 0 0) (xy 10 0) (xy 10 3)) (stroke (width 0) (type dash)) (fill yes) (layer "F.SilkS"))',
      [], 1],
    ['a filled dashed rectangle',
      '(fp_rect (start 0 0) (end 10 3) (stroke (width 0) (type dash)) (fill yes) (layer "F.SilkS"))', [], 1],
  ] as [string, string, number[][], number][])('draws %s', (_what, item, lines, fills) => {
    const drawn = shapes(prop_board(item), 'F.SilkS');
    const strokes = drawn.filter((s): s is Polyline => s instanceof Polyline);
    expect(strokes.map((l) => l.points.map((p) => Math.round(p.x * 1e6) / 1e6))).toEqual(lines);
    expect(strokes.every((l) => l.width === 0)).toBe(true);
    expect(drawn.filter((s) => s instanceof Polygon)).toHaveLength(fills);
  });
});

describe('huge angles', () => {
  const big = '100000000000000000000'; // 1e20, a whole number of degrees with 1e20 % 360 = 280
  const body = (text: string, arc: string) =>
    `(fp_text user "AB" (at 1 2 ${text}) (layer "F.Fab") (effects (font (size 1 1) (thickness 0.15))))` +
    `(fp_arc (start 0 0) (end 1 0) (angle ${arc}) (layer "F.SilkS") (width 0.1))`;
  const drawn = (text: string, arc: string) => {
    const gfx = paint_board(board_for_footprint(fp(body(text, arc)))).gfx as RecordingRenderer;
    return ['F.Fab', 'F.SilkS'].map((l) => shapes(gfx, l).map((s) => (s as Polyline).points.map((p) => [p.x, p.y])));
  };

  it('reads and draws them as the same angle within one turn', () => {
    const huge = drawn(big, big);
    const within = drawn('280', '280');
    expect(huge[0]!.length).toBeGreaterThan(0);
    expect(huge[1]!.length).toBe(1);
    for (let l = 0; l < 2; l++) {
      expect(huge[l]!.flat(2).map((v) => Math.round(v * 1e6) / 1e6))
        .toEqual(within[l]!.flat(2).map((v) => Math.round(v * 1e6) / 1e6));
    }
  });

  it('refuses an angle too large to hold with a clear error', () => {
    const inf = '1' + '0'.repeat(400);
    expect(() => board_for_footprint(fp(body(inf, '90')))).toThrow('Invalid angle Infinity for rotation.');
    expect(() => board_for_footprint(fp(body('0', inf)))).toThrow('Invalid angle Infinity for angle.');
  });
});

describe('graphic items', () => {
  // KiCad draws a filled circle of radius 1 and width 0.2 as one disc of radius 1.1: the pen's outer edge
  it('fills a circle out to the outer edge of its pen and strokes an unfilled one', () => {
    const body = '(fp_circle (center 0 0) (end 1 0) (stroke (width 0.2) (type solid)) (fill yes) (layer "F.SilkS"))' +
      '(fp_circle (center 5 0) (end 6 0) (stroke (width 0.1) (type solid)) (fill no) (layer "F.SilkS"))';
    const { gfx } = paint_board(board_for_footprint(fp(body)));
    const s = shapes(gfx as RecordingRenderer, 'F.SilkS');
    expect((s[0] as Circle).radius).toBeCloseTo(1.1);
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

describe('hidden footprint properties', () => {
  it('draws nothing for a property hidden by its own flag or by its effects, as the layer panel leaves it out', () => {
    const props = [
      '(property "Value" "10k" (at 0 1 0) (layer "F.Fab") (hide yes) (effects (font (size 1 1) (thickness 0.15))))',
      '(property "Value" "10k" (at 0 1 0) (layer "F.Fab") (effects (font (size 1 1) (thickness 0.15)) (hide yes)))',
      '(property "Value" "10k" (at 0 1 0) (layer "F.Fab") (effects (font (size 1 1) (thickness 0.15)) hide))',
    ];
    for (const prop of props) expect(shapes(prop_board(prop), 'F.Fab'), prop).toEqual([]);
    const shown = prop_board('(property "Value" "10k" (at 0 1 0) (layer "F.Fab") (effects (font (size 1 1))))');
    expect(shapes(shown, 'F.Fab').length).toBeGreaterThan(0);
  });
});

describe('dimensions', () => {
  const dim = (body: string, text = '') => {
    const board = new KicadPCB('b', `(kicad_pcb (version 20241229) (layers (0 "F.Cu" signal) (40 "Dwgs.User" user))
      (dimension ${body} (layer "Dwgs.User") ${text})
    )`);
    return shapes(paint_board(board).gfx as RecordingRenderer, 'Dwgs.User') as Polyline[];
  };
  const text = (s: string, x: number, y: number) =>
    `(gr_text "${s}" (at ${x} ${y} 0) (layer "Dwgs.User") (effects (font (size 1 1) (thickness 0.1))))`;
  const ends = (l: Polyline) => l.points.map((p) => [p.x, p.y].map((v) => Math.round(v * 1000) / 1000));
  const len = (l: Polyline) => l.points[1]!.sub(l.points[0]!).magnitude;

  it('draws a center mark as a cross of the arm and the arm turned by 90 degrees', () => {
    const s = dim('(type center) (pts (xy 10 10) (xy 12 11)) (style (thickness 0.1) (arrow_length 1))');
    expect(s.map(ends)).toEqual([[[8, 9], [12, 11]], [[9, 12], [11, 8]]]);
    expect(s[0]!.width).toBeCloseTo(0.1);
  });

  it('draws a radial dimension: a centre cross, the leader out along the radius to the text box, an arrow', () => {
    const s = dim('(type radial) (pts (xy 30 10) (xy 33 14)) (leader_length 5) ' +
      '(style (thickness 0.1) (arrow_length 1))', text('R5', 45, 18));
    const strokes = s.filter((l) => l.width === 0.1 && l.points.length === 2);
    expect(strokes.slice(0, 3).map(ends)).toEqual([[[29, 10], [31, 10]], [[30, 9], [30, 11]], [[33, 14], [36, 18]]]);
    // from the knee towards the text, ending where it meets the text's box
    const cut = strokes[3]!;
    expect(ends(cut)[0]).toEqual([36, 18]);
    expect(cut.points[1]!.x).toBeLessThan(45 - 0.5);
    expect(cut.points[1]!.x).toBeGreaterThan(43);
    expect(cut.points[1]!.y).toBeCloseTo(18);
    // the arrow at the circle, pointing back from the knee
    for (const a of strokes.slice(4, 6)) {
      expect(ends(a)[0]).toEqual([33, 14]);
      expect(len(a)).toBeCloseTo(1);
      expect(a.points[1]!.sub(a.points[0]!).y).toBeGreaterThan(0);
    }
  });

  it('draws a leader from the offset start to the grown text box, with its frame and an arrow', () => {
    const frame = (n: number) => dim('(type leader) (pts (xy 60 10) (xy 64 13)) ' +
      `(style (thickness 0.1) (arrow_length 1) (extension_offset 0.5) (text_frame ${n}))`, text('X', 72, 13));
    const s = frame(1);
    expect(ends(s[0]!)).toEqual([[60.4, 10.3], [64, 13]]);
    // the text box grows by half the glyph width and twice the pen: 0.5 mm beyond the text on the left
    expect(ends(s[1]!)[0]).toEqual([64, 13]);
    const box = s[2]!;
    expect(box.points).toHaveLength(5);
    expect(s[1]!.points[1]!.x).toBeCloseTo(Math.min(...box.points.map((p) => p.x)), 6);
    expect(Math.min(...box.points.map((p) => p.x))).toBeLessThan(72 - 0.9);
    for (const a of s.slice(3, 5)) {
      expect(ends(a)[0]).toEqual([60.4, 10.3]);
      expect(len(a)).toBeCloseTo(1);
    }
    // frame 2 is a circle about the text instead of the box
    const circle = frame(2)[2]!;
    const xs = circle.points.map((p) => p.x);
    expect((Math.max(...xs) + Math.min(...xs)) / 2).toBeCloseTo(72, 1);
    expect(circle.points.length).toBeGreaterThan(8);
  });
});

import { existsSync, readFileSync } from 'node:fs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BBox, Vec2 } from '../../base/math';
import { Circle, Polygon, Polyline } from '../../graphics/shapes';
import type { NullRenderLayer, RecordingRenderer } from '../../graphics/null-renderer';
import { KicadSch, KicadSymbolLib } from '../../kicad/schematic';
import theme from '../../themes/kicad-default';
import { paint_items, paint_schematic, place_symbol } from './testing';

const lib = (body: string, head = '') => new KicadSymbolLib('t.kicad_sym',
  `(kicad_symbol_lib (version 20241209) (generator "t") (symbol "T" ${head}
    (property "Reference" "U" (at 0 5 0) (effects (font (size 1.27 1.27))))
    (property "Value" "T" (at 0 -5 0) (effects (font (size 1.27 1.27) (color 10 20 30 1))))
    (symbol "T_1_1" ${body})))`).symbols[0]!;

const pin = (shape: string, extra = '', angle = 0, name = 'IN') =>
  `(pin input ${shape} (at -5.08 2.54 ${angle}) (length 2.54) ${extra}
    (name "${name}" (effects (font (size 1.27 1.27))))
    (number "1" (effects (font (size 1.27 1.27)))))`;

function shapes(gfx: RecordingRenderer, name: string) {
  return [...gfx.layers].filter((l) => l.name === name).flatMap((l) => (l as NullRenderLayer).shapes);
}
const pt = (v: Vec2) => [v.x, v.y].map((x) => expect.closeTo(x, 6));

afterEach(() => vi.restoreAllMocks());

describe('pins', () => {
  it('places a pin through the symbol transform and draws its stem', () => {
    const s = place_symbol(lib(pin('line')), 1, 148.59, 104.14);
    const { gfx } = paint_items([s]);
    const [stem] = shapes(gfx as RecordingRenderer, ':Symbol:Pin') as Polyline[];
    expect(stem!.points.map((p) => [p.x, p.y])).toEqual([pt(new Vec2(146.05, 101.6)), pt(new Vec2(143.51, 101.6))]);
    expect(stem!.width).toBeCloseTo(0.1524);
    expect(stem!.color).toEqual(theme.schematic.pin);
  });

  it('draws an inverted pin as a bubble beside the inner end', () => {
    const { gfx } = paint_items([place_symbol(lib(pin('inverted')), 1, 148.59, 104.14)]);
    const s = shapes(gfx as RecordingRenderer, ':Symbol:Pin') as Polyline[];
    const bubble = s[0]!.points;
    const xs = bubble.map((p) => p.x);
    expect((Math.min(...xs) + Math.max(...xs)) / 2).toBeCloseTo(145.415, 3);
    expect((Math.max(...xs) - Math.min(...xs)) / 2).toBeCloseTo(0.635, 3);
    expect(s[1]!.points.map((p) => [p.x, p.y])).toEqual([pt(new Vec2(144.78, 101.6)), pt(new Vec2(143.51, 101.6))]);
  });

  it('hides a "~" name and a hidden pin number set', () => {
    const count = (head: string, name: string) =>
      shapes(paint_items([place_symbol(lib(pin('line', '', 0, name), head))]).gfx as RecordingRenderer,
        ':Symbol:Foreground').length;
    const both = count('', 'IN');
    expect(count('', '~')).toBeLessThan(both);
    expect(count('(pin_numbers (hide yes))', 'IN')).toBeLessThan(both);
    expect(count('(pin_numbers (hide yes))', '~')).toBe(0);
  });

  it('aborts painting on a pin at 45 degrees', () => {
    expect(() => paint_items([place_symbol(lib(pin('line', '', 45)))])).toThrow('Unexpected pin angle 45');
  });
});

describe('symbol graphics and fields', () => {
  const rect = '(rectangle (start -2 -2) (end 2 2) (stroke (width 0) (type default)) (fill (type background)))';

  it('fills a background rectangle on the background layer only and strokes it at the base width', () => {
    const { gfx } = paint_items([place_symbol(lib(rect))]);
    const bg = shapes(gfx as RecordingRenderer, ':Symbol:Background');
    const fg = shapes(gfx as RecordingRenderer, ':Symbol:Foreground');
    expect(bg.filter((s) => s instanceof Polygon).map((s) => s.color)).toEqual([theme.schematic.component_body]);
    expect(fg.some((s) => s instanceof Polygon)).toBe(false);
    const outline = fg.find((s) => s instanceof Polyline) as Polyline;
    expect(outline.color).toEqual(theme.schematic.component_outline);
    expect(outline.width).toBeCloseTo(0.1524);
  });

  it('colours the Reference by its role and a field with its own font colour by that colour', () => {
    const { gfx } = paint_items([place_symbol(lib(rect))]);
    const reds = new Set(shapes(gfx as RecordingRenderer, ':Symbol:Field')
      .map((s) => Math.round((s.color as { r: number }).r * 255)));
    expect([...reds].sort((x, y) => x - y)).toEqual([Math.round(theme.schematic.reference.r * 255), 10].sort(
      (x, y) => x - y));
  });

  it('dims a do-not-populate symbol and crosses out its body and pins', () => {
    const s = place_symbol(lib(rect + pin('line')), 1, 0, 0, 0, '(dnp yes)');
    const { gfx } = paint_items([s]);
    const fg = shapes(gfx as RecordingRenderer, ':Symbol:Foreground').find((x) => x instanceof Polyline)!;
    expect(fg.color).not.toEqual(theme.schematic.component_outline);
    const marks = shapes(gfx as RecordingRenderer, ':Marks') as Polyline[];
    expect(marks).toHaveLength(2);
    expect(marks[0]!.color).toEqual(theme.schematic.erc_error);
    expect(marks[0]!.points[0]!.x).toBeLessThan(-2.5);
  });

  it('rejects a placement angle that is not a quarter turn', () => {
    expect(() => paint_items([place_symbol(lib(rect), 1, 0, 0, 30)])).toThrow('unexpected rotation 30');
  });

  it('draws a filled circle as a disc', () => {
    const c = '(circle (center 0 0) (radius 1) (stroke (width 0.2) (type default)) (fill (type outline)))';
    const { gfx } = paint_items([place_symbol(lib(c))]);
    const disc = shapes(gfx as RecordingRenderer, ':Symbol:Foreground').find((s) => s instanceof Circle) as Circle;
    expect(disc.radius).toBe(1);
  });
});

describe('texts', () => {
  const xs = (ls: Polyline[]) => ls.flatMap((l) => l.points.map((p) => p.x));
  const ys = (ls: Polyline[]) => ls.flatMap((l) => l.points.map((p) => p.y));

  it('keeps a symbol text on its side of the body when the symbol is mirrored or turned', () => {
    const text = (angle: number) =>
      `(text "AB" (at 2.54 0 ${angle}) (effects (font (size 1.27 1.27)) (justify left)))`;
    const drawn = (angle: number, extra: string, turn = 0) => shapes(paint_items([place_symbol(lib(text(angle)), 1,
      0, 0, turn, extra)]).gfx as RecordingRenderer, ':Symbol:Foreground') as Polyline[];
    // mirrored left to right: the text ends at the mirrored anchor instead of starting there
    const mirrored = drawn(0, '(mirror y)');
    expect(Math.max(...xs(mirrored))).toBeLessThan(-2.54 + 0.2);
    expect(Math.min(...xs(mirrored))).toBeLessThan(-3.5);
    // a text reading upwards, in a symbol turned by 90 degrees, reads left to right and ends at its anchor
    const turned = drawn(900, '', 90);
    expect(Math.max(...ys(turned)) - Math.min(...ys(turned))).toBeLessThan(1.5);
    expect(Math.max(...xs(turned))).toBeLessThan(0.2);
    expect(Math.min(...xs(turned))).toBeLessThan(-1);
  });

  it('draws a free text at 180 degrees readable, left of its anchor', () => {
    const sch = new KicadSch('t.kicad_sch', `(kicad_sch (version 20250114) (generator "t")
      (text "AB" (at 10 10 180) (effects (font (size 1.27 1.27)) (justify right bottom))))`);
    const notes = shapes(paint_schematic(sch).gfx as RecordingRenderer, ':Notes') as Polyline[];
    expect(notes.length).toBeGreaterThan(2);
    expect(Math.max(...xs(notes))).toBeLessThan(10.2);
    expect(Math.max(...ys(notes))).toBeLessThan(10.2);
    expect(Math.min(...ys(notes))).toBeLessThan(9);
  });
});

describe('labels', () => {
  const label = (kind: string, angle: number, shape = '(shape input)') =>
    new KicadSch('t.kicad_sch', `(kicad_sch (version 20250114) (generator "t")
      (${kind} "CLK_IN" ${kind === 'label' ? '' : shape} (at 50 50 ${angle})
        (effects (font (size 1.27 1.27)) (justify ${angle === 0 || angle === 90 ? 'left' : 'right'}))))`);
  const box = (ls: Polyline[]) => {
    const p = ls.flatMap((l) => l.points);
    const xs = p.map((q) => q.x);
    const ys = p.map((q) => q.y);
    return { x1: Math.min(...xs), y1: Math.min(...ys), x2: Math.max(...xs), y2: Math.max(...ys) };
  };

  // the text runs away from the connection point (50, 50) in the label's direction, inside the flag
  it.each([
    ['global_label', 0], ['global_label', 90], ['global_label', 180], ['global_label', 270],
    ['hierarchical_label', 0], ['hierarchical_label', 90], ['hierarchical_label', 180], ['hierarchical_label', 270],
    ['label', 0], ['label', 90], ['label', 180], ['label', 270],
  ] as [string, number][])('draws a %s at %d degrees on the side it points to', (kind, angle) => {
    const drawn = shapes(paint_schematic(label(kind, angle)).gfx as RecordingRenderer, ':Label') as Polyline[];
    const outline = kind === 'label' ? null : drawn[drawn.length - 1]!;
    const text = box(outline ? drawn.slice(0, -1) : drawn);
    const tol = 0.3;
    if (angle === 0) expect(text.x1).toBeGreaterThan(50 - tol);
    if (angle === 90) expect(text.y2).toBeLessThan(50 + tol);
    if (angle === 180) expect(text.x2).toBeLessThan(50 + tol);
    if (angle === 270) expect(text.y1).toBeGreaterThan(50 - tol);
    const long = angle % 180 === 0 ? text.x2 - text.x1 : text.y2 - text.y1;
    expect(long).toBeGreaterThan(5);
    if (kind === 'global_label') {
      const flag = box([outline!]);
      expect(text.x1).toBeGreaterThan(flag.x1);
      expect(text.y1).toBeGreaterThan(flag.y1);
      expect(text.x2).toBeLessThan(flag.x2);
      expect(text.y2).toBeLessThan(flag.y2);
    }
  });
});

describe('net-class flags', () => {
  const flag = (x: number) => `(netclass_flag "" (length 2.54) (shape round) (at ${x} 50 0)
    (effects (font (size 1.27 1.27)) (justify left bottom))
    (property "Netclass" "USB_DIFF" (at ${x + 0.7} 46 0) (effects (font (size 1.27 1.27) italic) (justify left))))`;

  it('leaves the base stroke width to the next flag after drawing its texts', () => {
    const sch = new KicadSch('t.kicad_sch', `(kicad_sch (version 20250114) (generator "t") ${flag(50)} ${flag(80)})`);
    const { gfx } = paint_schematic(sch);
    const circles = shapes(gfx as RecordingRenderer, ':Label').filter((s) => s instanceof Polyline && s.points.length > 20);
    expect(circles).toHaveLength(2);
    for (const c of circles) expect((c as Polyline).width).toBeCloseTo(0.1524);
    expect(gfx.state.stroke_width).toBeCloseTo(0.1524);
  });

  // KiCad's demo schematic with two net-class flags (from the KiCad installation, as the corpus tests)
  const demo = '/usr/share/kicad/demos/royalblue54L_feather/sch/Debugger.kicad_sch';
  it.skipIf(!existsSync(demo))('fits the stock demo schematic with its flags to its drawing', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    const { layers } = paint_schematic(new KicadSch(demo, readFileSync(demo, 'utf8')));
    const boxes = [...layers.in_display_order()].map((l) => l.bbox).filter((b) => b.w > 0 && b.h > 0);
    const fit = BBox.combine(boxes);
    // the drawing lies on an A4 sheet (297 x 210)
    expect(fit.x).toBeGreaterThanOrEqual(0);
    expect(fit.y).toBeGreaterThanOrEqual(0);
    expect(fit.x2).toBeLessThan(297);
    expect(fit.y2).toBeLessThan(210);
    expect(fit.w).toBeGreaterThan(200);
  });
});

describe('global label flags against KiCad 9', () => {
  // the far end of the flag as `kicad-cli sch export svg` plots these labels: the flag runs along the
  // text box, which reaches 1.5 pen widths past the glyphs at each end
  it.each([
    ['"AB" (shape passive) (at 150 50.8 0) (effects (font (size 2 2) (thickness 0.3)) (justify left))', 'x', 156.0146],
    ['"CLK_IN" (shape input) (at 50.8 50.8 90) (effects (font (size 1.27 1.27)) (justify left))', 'y', 41.8836],
  ])('ends the flag of %s where KiCad does', (label, axis, want) => {
    const sch = new KicadSch('t.kicad_sch', `(kicad_sch (version 20250114) (generator "t") (global_label ${label}))`);
    const drawn = shapes(paint_schematic(sch).gfx as RecordingRenderer, ':Label') as Polyline[];
    const flag = drawn[drawn.length - 1]!.points;
    const far = axis === 'x' ? Math.max(...flag.map((p) => p.x)) : Math.min(...flag.map((p) => p.y));
    expect(far).toBeCloseTo(want, 3);
  });
});

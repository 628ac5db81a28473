import { describe, expect, it, vi } from 'vitest';
import { Angle, Vec2 } from '../../base/math';
import { Color } from '../../base/color';
import { EDAText } from './eda-text';
import { round_half_up, TextAttributes, TextStyle } from './font';
import { Markup } from './markup';
import { StrokeFont } from './stroke-font';

const font = StrokeFont.default();
const zero = new Vec2(0, 0);
const size = new Vec2(12700, 12700);
const layout = (text: string, style = new TextStyle()) =>
  font.get_text_as_glyphs(text, size, zero, new Angle(0), false, zero, style);

describe('stroke font', () => {
  it('rounds halves toward positive infinity', () => {
    expect([2.5, -2.5, 1.4, -1.6].map(round_half_up)).toEqual([3, -2, 1, -2]);
  });

  it('gives "?" for characters outside the table and below the space', () => {
    const q = font.get_glyph('?');
    for (const c of ['\u4e20', '\u{1f600}', '\u0001']) expect(font.get_glyph(c)).toBe(q);
    expect(font.get_glyph('\u4e1f')).not.toBe(q);
  });

  it('uses one glyph object for characters sharing a shape', () => {
    expect(font.get_glyph('\u0391')).toBe(font.get_glyph('A'));
  });

  it('advances spaces and tabs by whole units without glyphs', () => {
    const sp = layout(' ');
    expect(sp.glyphs).toHaveLength(0);
    expect(sp.cursor.x).toBe(round_half_up(12700 * 0.6));
    expect(layout('\t').cursor.x).toBe(41656);
    expect(layout(' \t').cursor.x).toBe(41656);
  });

  it.each([0, 0.1])('skips a tab too narrow for a stop in a text of size %s', (sz) => {
    const pts: number[] = [];
    const renderer = { state: { stroke_width: 0 }, line: (p: Vec2[]) => void pts.push(...p.flatMap((q) => [q.x, q.y])) };
    const a = new TextAttributes();
    a.size = new Vec2(sz, sz);
    a.stroke_width = 1500;
    font.draw(renderer, 'A\tB\t', new Vec2(3, 4), a);
    expect(pts.length).toBeGreaterThan(0);
    expect(pts.every(Number.isFinite)).toBe(true);
    const g = font.get_text_as_glyphs('\tA', new Vec2(sz, sz), zero, new Angle(0), false, zero, new TextStyle());
    expect(g.cursor.x).toBe(font.get_text_as_glyphs('A', new Vec2(sz, sz), zero, new Angle(0), false, zero, new TextStyle()).cursor.x);
  });

  it('lays out markup nested 20,000 deep as the same markup nested once', () => {
    const drawn = (text: string) => {
      const pts: number[] = [];
      const renderer = { state: { stroke_width: 0 }, line: (p: Vec2[]) => void pts.push(...p.flatMap((q) => [q.x, q.y])) };
      const a = new TextAttributes();
      a.size = new Vec2(10000, 10000);
      font.draw(renderer, text, zero, a);
      return pts;
    };
    const deep = (open: string, inner: string) => open.repeat(20000) + inner + '}'.repeat(20000);
    expect(drawn(deep('~{', 'AB'))).toEqual(drawn('~{AB}'));
    expect(drawn('x' + '^{'.repeat(50) + '2' + '}'.repeat(50) + 'y')).toEqual(drawn('x^{2}y'));
    expect(font.get_line_extents(deep('_{', 'i'), size, 1500, false, false))
      .toEqual(font.get_line_extents('_{i}', size, 1500, false, false));
  });

  it('puts an overbar 1.4 heights above the baseline, trimmed by a tenth of the width', () => {
    const r = layout('EN', new TextStyle(false, false, false, false, true));
    const bar = r.glyphs[r.glyphs.length - 1]!.strokes[0]!;
    expect(bar[0]!.y).toBeCloseTo(-1.4 * 12700);
    expect(bar[0]!.x).toBeCloseTo(1270);
    expect(bar[1]!.x).toBeCloseTo(r.cursor.x - 1270);
  });

  it('parses markup groups, nesting and plain braces', () => {
    const kinds = (t: string) =>
      new Markup(t).root.children.map((n) =>
        n.text ? n.text : `${n.superscript ? '^' : n.subscript ? '_' : '~'}[${n.children.map((c) => c.text)}]`);
    expect(kinds('a_b')).toEqual(['a_b']);
    expect(kinds('~{RESET}')).toEqual(['~[RESET]']);
    expect(kinds('x^{2}_{i}')).toEqual(['x', '^[2]', '_[i]']);
    expect(kinds('a{b}')).toEqual(['a{b}']);
    expect(kinds('a}b')).toEqual(['a}b']);
    expect(kinds('a^{bc')).toEqual(['a', '^[bc]']);
  });

  it('draws a subscript inside italic text upright', () => {
    const r = font.get_markup_as_glyphs('I_{I}', size, zero, new Angle(0), false, zero, new TextStyle(false, true));
    const slant = (g: { strokes: Vec2[][] }) => {
      const s = g.strokes[0]!;
      return s[s.length - 1]!.x - s[0]!.x;
    };
    expect(r.glyphs).toHaveLength(2);
    expect(Math.abs(slant(r.glyphs[0]!))).toBeGreaterThan(100);
    expect(slant(r.glyphs[1]!)).toBeCloseTo(0);
  });

  it('centres two lines on a block of 1.17 heights plus one interline', () => {
    const lines: Vec2[][] = [];
    const renderer = { state: { stroke_width: 0 }, line: (p: Vec2[]) => lines.push(p) };
    const a = new TextAttributes();
    a.size = new Vec2(10000, 10000);
    a.stroke_width = 1500;
    a.color = Color.white;
    font.draw(renderer, '_\n_', zero, a);
    expect(renderer.state.stroke_width).toBe(1500);
    const height = 10000 * 1.17 + font.get_interline(10000);
    // the low line sits 3/21 of the height under the baseline, which the pen lifts by 0.052 of its width
    const first = lines[0]![0]!.y / 0.0001;
    expect(first).toBeCloseTo(10000 - 1500 * 0.052 - height / 2 + (3 / 21) * 10000, 3);
    font.draw(null, 'x', zero, a);
    font.draw(renderer, '', zero, a);
    expect(lines).toHaveLength(2);
  });

  it('draws a text anew for every attribute that moves its strokes, after drawing it once', () => {
    const drawn = (text: string, change: (a: TextAttributes) => void, at = new Vec2(5000, -3000)) => {
      const strokes: number[] = [];
      const renderer = { state: { stroke_width: 0 }, line: (p: Vec2[]) => void strokes.push(...p.flatMap((q) => [q.x, q.y])) };
      const a = new TextAttributes();
      a.size = new Vec2(10000, 10000);
      a.stroke_width = 1500;
      change(a);
      font.draw(renderer, text, at, a);
      return strokes;
    };
    const changes: [string, (a: TextAttributes) => void][] = [
      ['width', (a) => (a.size = new Vec2(12000, 10000))],
      ['height', (a) => (a.size = new Vec2(10000, 12000))],
      ['pen', (a) => (a.stroke_width = 2000)],
      ['italic', (a) => (a.italic = true)],
      ['underlined', (a) => (a.underlined = true)],
      ['left', (a) => (a.h_align = 'left')],
      ['right', (a) => (a.h_align = 'right')],
      ['top', (a) => (a.v_align = 'top')],
      ['bottom', (a) => (a.v_align = 'bottom')],
      ['line spacing', (a) => (a.line_spacing = 1.5)],
      ['mirrored', (a) => (a.mirrored = true)],
      ['angle', (a) => (a.angle = Angle.from_degrees(90))],
    ];
    for (const text of ['GND\nA1', 'R1']) {
      const base = drawn(text, () => {});
      // the same text drawn again elsewhere is the same strokes moved
      const moved = drawn(text, () => {}, new Vec2(6000, -3000));
      expect(moved.map((v, i) => (i % 2 ? v - base[i]! : v - base[i]! - 0.1))).toEqual(base.map(() => expect.closeTo(0, 9)));
      for (const [name, change] of changes) {
        // line spacing moves only a second line
        if (name === 'line spacing' && !text.includes('\n')) continue;
        expect({ name, text, same: drawn(text, change).every((v, i) => v === base[i]) }).toEqual({ name, text, same: false });
        expect(drawn(text, () => {})).toEqual(base);
      }
    }
  });

  it('keeps a bounded number and amount of layouts: one text at many sizes, many long texts', () => {
    const renderer = { state: { stroke_width: 0 }, line: () => {} };
    const draw = (s: number) => {
      const a = new TextAttributes();
      a.size = new Vec2(s, s);
      font.draw(renderer, 'Qz', zero, a);
    };
    // whether drawing lays the text out anew (looks glyphs up); only the checks are watched, as a spy
    // on the many drawings that fill the store would cost more than the drawings themselves
    const lays_out = (draw_it: () => void): boolean => {
      const glyphs = vi.spyOn(font, 'get_glyph');
      try {
        draw_it();
        return glyphs.mock.calls.length > 0;
      } finally {
        glyphs.mockRestore();
      }
    };
    expect(lays_out(() => draw(10000))).toBe(true);
    // kept: not laid out again
    expect(lays_out(() => draw(10000))).toBe(false);
    // pad numbers come in as many sizes as there are pad sizes
    for (let s = 10001; s <= 30000; s++) draw(s);
    expect(lays_out(() => draw(10000))).toBe(true);
    // long texts: a hundred of 300 characters of 34 points each (as many points as 2000 W's) are not all kept
    const long = (i: number) => {
      const a = new TextAttributes();
      a.size = new Vec2(10000, 10000);
      font.draw(renderer, `${i}:${'@'.repeat(300)}`, zero, a);
    };
    for (let i = 0; i < 100; i++) long(i);
    expect(lays_out(() => long(0))).toBe(true);
  });
});

describe('text items', () => {
  it('derives the effective thickness of bold text and clamps it', () => {
    const t = new EDAText('X');
    t.attributes.size = new Vec2(12700, 12700);
    t.attributes.bold = true;
    expect(t.get_effective_text_thickness()).toBe(2540);
    t.attributes.bold = false;
    expect(t.get_effective_text_thickness()).toBe(round_half_up(12700 / 8));
    t.attributes.stroke_width = 5000;
    expect(t.get_effective_text_thickness()).toBe(3175);
  });

  it('aligns the text box by its justification', () => {
    const t = new EDAText('AB');
    t.attributes.size = new Vec2(10000, 10000);
    t.text_pos = new Vec2(50000, 0);
    t.h_align = 'left';
    t.v_align = 'top';
    const left = t.get_text_box();
    expect(left.x).toBe(50000);
    t.h_align = 'right';
    const right = t.get_text_box();
    expect(right.x2).toBeCloseTo(50000);
    t.h_align = 'center';
    expect(t.get_text_box().center.x).toBeCloseTo(50000);
  });
});

describe('text placement against KiCad 9', () => {
  // The ranges of the strokes' points of "EEE" as `kicad-cli fp export svg` plots these footprint texts
  // (millimetres, anchor at 0, 0): KiCad nudges stroke text by its pen and puts the glyphs 2/21 of
  // the height lower than the glyph table's raw rows.
  it.each([
    ['left', 'top', 1, 0.1, 0, [0.3039, 2.5896, 0.0424, 1.0424]],
    ['left', 'center', 1, 0.1, 0, [0.3039, 2.5896, -0.5426, 0.4574]],
    ['left', 'bottom', 1, 0.1, 0, [0.3039, 2.5896, -1.1276, -0.1276]],
    ['left', 'center', 2, 0.1, 0, [0.542, 5.1134, -1.08, 0.92]],
    ['center', 'center', 1, 0.2, 0, [-1.119, 1.1667, -0.5478, 0.4522]],
    ['right', 'center', 1, 0.2, 0, [-2.6078, -0.3221, -0.5478, 0.4522]],
    ['left', 'center', 1, 0.2, 90, [-0.5478, 0.4522, -2.6554, -0.3697]],
  ] as [string, string, number, number, number, number[]][])(
    'places "EEE" %s %s, %s mm high with a %s mm pen at %s degrees where KiCad does',
    (h, v, mm, pen, angle, want) => {
      const pts: Vec2[] = [];
      const renderer = { state: { stroke_width: 0 }, line: (p: Vec2[]) => void pts.push(...p) };
      const a = new TextAttributes();
      a.size = new Vec2(mm * 10000, mm * 10000);
      a.stroke_width = pen * 10000;
      a.h_align = h as TextAttributes['h_align'];
      a.v_align = v as TextAttributes['v_align'];
      a.angle = Angle.from_degrees(angle);
      a.color = Color.white;
      font.draw(renderer, 'EEE', zero, a);
      const xs = pts.map((p) => p.x);
      const ys = pts.map((p) => p.y);
      const got = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
      got.forEach((g, i) => expect(g, `${['x1', 'x2', 'y1', 'y2'][i]}`).toBeCloseTo(want[i]!, 3));
    });
});

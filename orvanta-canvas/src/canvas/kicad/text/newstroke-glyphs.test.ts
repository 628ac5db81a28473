import { describe, expect, it } from 'vitest';
import { glyph_data, shared_glyphs } from './newstroke-glyphs';
import { decode_glyph } from './glyph';

describe('newstroke glyph table', () => {
  it('holds 49 shared glyphs and 19968 entries split into encoded glyphs and shared references', () => {
    expect(shared_glyphs).toHaveLength(49);
    expect(glyph_data).toHaveLength(19968);
    const encoded = glyph_data.filter((d) => typeof d === 'string').length;
    const refs = glyph_data.filter((d) => typeof d === 'number');
    expect(encoded).toBe(2630);
    expect(refs).toHaveLength(17338);
    expect(refs.every((r) => Number.isInteger(r) && r >= 0 && r < 49)).toBe(true);
  });

  it('has the space, full stop and low line at their code points', () => {
    const at = (c: string) => glyph_data[c.codePointAt(0)! - 0x20];
    expect(at(' ')).toBe('JZ');
    expect(at('.')).toBe('MWRYSZR[QZRYR[');
    expect(at('_')).toBe('JZJ]Z]');
  });

  it('shares one glyph between Latin, Greek and Cyrillic capital A', () => {
    const a = glyph_data[0x41 - 0x20];
    const alpha = glyph_data[0x391 - 0x20];
    const cyr = glyph_data[0x410 - 0x20];
    expect(typeof a).toBe('number');
    expect(alpha).toBe(a);
    expect(cyr).toBe(a);
  });

  it('decodes bounds, points and pen lifts', () => {
    const space = decode_glyph('JZ');
    expect(space.strokes).toHaveLength(0);
    expect(space.bbox.w).toBeCloseTo(16 / 21);
    const stop = decode_glyph('MWRYSZR[QZRYR[');
    expect(stop.strokes).toHaveLength(1);
    expect(stop.strokes[0]).toHaveLength(6);
    // left bound M = -5, so x = 0 / 21 + 5 / 21; y = (7 - 8) / 21, the dot's rows 7 to 9 straddle the baseline
    expect(stop.strokes[0]![0]!.x).toBeCloseTo(5 / 21);
    expect(stop.strokes[0]![0]!.y).toBeCloseTo(-1 / 21);
    expect(stop.bbox.y).toBeCloseTo(-1 / 21);
    expect(stop.bbox.h).toBeCloseTo(2 / 21);
    const two = decode_glyph('JZNFNJ RVFVJ');
    expect(two.strokes.map((s) => s.length)).toEqual([2, 2]);
  });
});

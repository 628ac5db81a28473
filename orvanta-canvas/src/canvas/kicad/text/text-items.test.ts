import { describe, expect, it } from 'vitest';
import { Angle, Matrix3, Vec2 } from '../../base/math';
import { LibText } from './lib-text';
import { SchField } from './sch-field';
import { SchText } from './sch-text';

const lib_text = (h: 'left' | 'center' | 'right', angle: number, x: number, y: number) => {
  const t = new LibText('AB');
  t.attributes.size = new Vec2(12700, 12700);
  t.h_align = h;
  t.text_angle = Angle.from_degrees(angle);
  t.text_pos = new Vec2(x, y);
  return t;
};

describe('library texts placed with their symbol', () => {
  // [case, h_align, angle, quarter turns, mirror x, mirror y, expected angle, h_align, text position]
  const cases: [string, 'left' | 'right', number, number, boolean, boolean, number, string, [number, number]][] = [
    ['turned once', 'left', 0, 1, false, false, 90, 'left', [0, 25400]],
    ['vertical, turned once', 'left', 90, 1, false, false, 0, 'right', [0, 25400]],
    ['mirrored left to right', 'left', 0, 0, false, true, 0, 'right', [-25400, 0]],
    ['mirrored top to bottom', 'right', 0, 0, true, false, 0, 'right', [25400, 0]],
    ['vertical, mirrored top to bottom', 'left', 90, 0, true, false, 90, 'right', [25400, 0]],
  ];
  it.each(cases)('%s', (_n, h, angle, turns, mx, my, want_angle, want_h, [x, y]) => {
    const t = lib_text(h, angle, 25400, 0);
    t.apply_symbol_transformations(new Vec2(1, 2), turns, mx, my);
    expect(t.text_angle.degrees).toBe(want_angle);
    expect(t.h_align).toBe(want_h);
    expect(t.text_pos.x).toBeCloseTo(x + 10000, 6);
    expect(t.text_pos.y).toBeCloseTo(y - 20000, 6);
  });

  it('draws from the aligned end of its box on the sheet', () => {
    const t = lib_text('left', 90, 0, 25400);
    const box = t.bounding_box;
    // y up in the library, down on the sheet: the text runs up from -25400
    expect(box.y2).toBeCloseTo(-25400, 6);
    expect(box.h).toBeCloseTo(t.get_text_box().w, 6);
    expect(t.world_pos.y).toBeCloseTo(box.y2, 6);
    const r = lib_text('right', 0, 0, 0);
    expect(r.world_pos.x).toBeCloseTo(r.bounding_box.x2, 6);
  });
});

describe('schematic fields', () => {
  it('shows nothing for "~" and turns with a symbol turned by a quarter turn', () => {
    expect(new SchField('~').shown_text).toBe('');
    const turned = { position: new Vec2(0, 0), transform: new Matrix3([0, -1, 0, -1, 0, 0, 0, 0, 1]), is_symbol: true };
    const f = new SchField('R1', turned);
    expect(f.draw_rotation.degrees).toBe(90);
    f.text_angle = Angle.from_degrees(90);
    expect(f.draw_rotation.degrees).toBe(0);
    expect(new SchField('R1').draw_rotation.degrees).toBe(0);
  });

  it('gives its position and box through the symbol transform', () => {
    const parent = { position: new Vec2(100000, 50000), transform: new Matrix3([0, -1, 0, -1, 0, 0, 0, 0, 1]),
      is_symbol: true };
    const f = new SchField('R1', parent);
    f.attributes.size = new Vec2(12700, 12700);
    f.text_pos = new Vec2(120000, 50000);
    expect([f.position.x, f.position.y]).toEqual([100000, 30000]);
    const box = f.bounding_box;
    // a horizontal text in the symbol's frame stands upright on the sheet, centred on its position
    expect(box.h).toBeGreaterThan(box.w);
    expect(box.center.x).toBeCloseTo(100000, 0);
    expect(box.center.y).toBeCloseTo(30000, 0);
  });
});

describe('schematic texts', () => {
  it.each([
    [0, 0, 'left'], [90, 90, 'left'], [180, 0, 'right'], [270, 90, 'right'], [45, 0, 'left'],
  ] as const)('at %i degrees spins to %i, aligned %s, bottom', (angle, want, h) => {
    const t = new SchText('A');
    t.v_align = 'top';
    t.apply_at({ position: new Vec2(1, 2), rotation: angle } as never);
    expect([t.text_angle.degrees, t.h_align, t.v_align]).toEqual([want, h, 'bottom']);
    expect([t.text_pos.x, t.text_pos.y]).toEqual([10000, 20000]);
  });
});

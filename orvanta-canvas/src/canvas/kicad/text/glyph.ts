// One glyph of the stroke font: strokes (point lists) and its box, in glyph units.

import { Angle, BBox, Vec2 } from '../../base/math';

export type Stroke = Vec2[];

export class StrokeGlyph {
  constructor(
    public strokes: Stroke[],
    public bbox: BBox,
  ) {}

  /** The glyph scaled by size, slanted by tilt and moved to offset, then mirrored and turned about origin. */
  transform(size: Vec2, offset: Vec2, tilt: number, angle: Angle, mirror: boolean, origin: Vec2): StrokeGlyph {
    const b = this.bbox;
    const bbox = new BBox(offset.x + b.x * size.x, offset.y + b.y * size.y, b.w * size.x, b.h * size.y);
    if (tilt) bbox.w += bbox.h * tilt;
    const turn = angle.degrees !== 0;
    const strokes: Stroke[] = [];
    for (const stroke of this.strokes) {
      const out: Vec2[] = [];
      for (const p of stroke) {
        let x = p.x * size.x;
        const y = p.y * size.y;
        if (tilt > 0) x -= y * tilt;
        let q = new Vec2(x + offset.x, y + offset.y);
        if (mirror) q = new Vec2(origin.x - (q.x - origin.x), q.y);
        if (turn) q = angle.rotate_point(q, origin);
        out.push(q);
      }
      strokes.push(out);
    }
    return new StrokeGlyph(strokes, bbox);
  }
}

const R = 'R'.charCodeAt(0);
const SCALE = 1 / 21;
// the rows of the table put the baseline at 8 (KiCad draws the glyphs there: capitals end 1/21 below it)
const OFFSET_Y = -8;

/** Decodes one glyph of the Hershey-style text encoding into strokes and a box. */
export function decode_glyph(encoded: string): StrokeGlyph {
  if (encoded.length < 2) throw new Error(`Invalid glyph data "${encoded}"`);
  const left = encoded.charCodeAt(0) - R;
  const right = encoded.charCodeAt(1) - R;
  const start_x = left * SCALE;
  const width = (right - left) * SCALE;
  const strokes: Stroke[] = [];
  let current: Stroke | null = null;
  let min_y = 0;
  let max_y = 0;
  for (let i = 2; i + 1 < encoded.length; i += 2) {
    if (encoded[i] === ' ' && encoded[i + 1] === 'R') {
      current = null;
      continue;
    }
    const x = (encoded.charCodeAt(i) - R) * SCALE - start_x;
    const y = (encoded.charCodeAt(i + 1) - R + OFFSET_Y) * SCALE;
    if (!current) {
      current = [];
      strokes.push(current);
    }
    current.push(new Vec2(x, y));
    if (y < min_y) min_y = y;
    if (y > max_y) max_y = y;
  }
  return new StrokeGlyph(strokes, new BBox(0, min_y, width, max_y - min_y));
}

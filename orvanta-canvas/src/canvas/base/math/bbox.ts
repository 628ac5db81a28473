// Axis-aligned boxes with an optional context (the item a box belongs to).

import { Matrix3 } from './matrix3';
import { Vec2 } from './vec2';

export class BBox {
  x: number;
  y: number;
  w: number;
  h: number;
  context?: unknown;

  constructor(x = 0, y = 0, w = 0, h = 0, context?: unknown) {
    if (w < 0) {
      x += w;
      w = -w;
    }
    if (h < 0) {
      y += h;
      h = -h;
    }
    this.x = x;
    this.y = y;
    this.w = w;
    this.h = h;
    this.context = context;
  }

  copy(): BBox {
    return new BBox(this.x, this.y, this.w, this.h, this.context);
  }

  static from_corners(x1: number, y1: number, x2: number, y2: number, context?: unknown): BBox {
    if (x2 < x1) [x1, x2] = [x2, x1];
    if (y2 < y1) [y1, y2] = [y2, y1];
    return new BBox(x1, y1, x2 - x1, y2 - y1, context);
  }

  static from_points(points: Iterable<Vec2>, context?: unknown): BBox {
    let x1 = Infinity;
    let y1 = Infinity;
    let x2 = -Infinity;
    let y2 = -Infinity;
    let any = false;
    for (const p of points) {
      any = true;
      if (p.x < x1) x1 = p.x;
      if (p.y < y1) y1 = p.y;
      if (p.x > x2) x2 = p.x;
      if (p.y > y2) y2 = p.y;
    }
    if (!any) return new BBox(0, 0, 0, 0, context);
    return BBox.from_corners(x1, y1, x2, y2, context);
  }

  /** The box spanning every valid box; invalid ones are skipped. */
  static combine(boxes: Iterable<BBox>, context?: unknown): BBox {
    let x1 = Infinity;
    let y1 = Infinity;
    let x2 = -Infinity;
    let y2 = -Infinity;
    let any = false;
    for (const b of boxes) {
      if (!b.valid) continue;
      any = true;
      x1 = Math.min(x1, b.x);
      y1 = Math.min(y1, b.y);
      x2 = Math.max(x2, b.x2);
      y2 = Math.max(y2, b.y2);
    }
    if (!any) return new BBox(0, 0, 0, 0, context);
    return BBox.from_corners(x1, y1, x2, y2, context);
  }

  get valid(): boolean {
    return this.w !== 0 || this.h !== 0;
  }

  get start(): Vec2 {
    return new Vec2(this.x, this.y);
  }

  set start(v: Vec2) {
    this.x = v.x;
    this.y = v.y;
  }

  get end(): Vec2 {
    return new Vec2(this.x + this.w, this.y + this.h);
  }

  set end(v: Vec2) {
    this.x2 = v.x;
    this.y2 = v.y;
  }

  get x2(): number {
    return this.x + this.w;
  }

  set x2(v: number) {
    this.w = v - this.x;
    if (this.w < 0) {
      this.x = v;
      this.w = -this.w;
    }
  }

  get y2(): number {
    return this.y + this.h;
  }

  set y2(v: number) {
    this.h = v - this.y;
    if (this.h < 0) {
      this.y = v;
      this.h = -this.h;
    }
  }

  get top_left(): Vec2 {
    return this.start;
  }

  get top_right(): Vec2 {
    return new Vec2(this.x2, this.y);
  }

  get bottom_left(): Vec2 {
    return new Vec2(this.x, this.y2);
  }

  get bottom_right(): Vec2 {
    return this.end;
  }

  get center(): Vec2 {
    return new Vec2(this.x + this.w / 2, this.y + this.h / 2);
  }

  /** The box spanned by the transformed start and end corners. */
  transform(m: Matrix3): BBox {
    const s = m.transform(this.start);
    const e = m.transform(this.end);
    return BBox.from_corners(s.x, s.y, e.x, e.y, this.context);
  }

  grow(dx: number, dy: number = dx): BBox {
    return new BBox(this.x - dx, this.y - dy, this.w + dx * 2, this.h + dy * 2, this.context);
  }

  scale(s: number): BBox {
    return BBox.from_corners(this.x * s, this.y * s, this.x2 * s, this.y2 * s, this.context);
  }

  mirror_vertical(): BBox {
    return new BBox(this.x, -this.y, this.w, -this.h, this.context);
  }

  contains(b: BBox): boolean {
    return this.contains_point(b.start) && this.contains_point(b.end);
  }

  contains_point(v: Vec2): boolean {
    return v.x >= this.x && v.x <= this.x2 && v.y >= this.y && v.y <= this.y2;
  }

  /** Where the segment from a (outside the box) to b first meets the box's edges. */
  intersect_segment(a: Vec2, b: Vec2): Vec2 | null {
    if (this.contains_point(a)) return null;
    const edges: [Vec2, Vec2][] = [
      [this.top_left, this.bottom_left],
      [this.top_right, this.bottom_right],
      [this.top_left, this.top_right],
      [this.bottom_left, this.bottom_right],
    ];
    let end = b.copy();
    for (const [p, q] of edges) {
      const hit = Vec2.segment_intersect(a, end, p, q);
      if (hit && hit.sub(a).squared_magnitude < end.sub(a).squared_magnitude) end = hit;
    }
    if (end.equals(a)) return null;
    return end.copy();
  }
}

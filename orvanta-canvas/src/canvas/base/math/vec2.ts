// Two-dimensional vectors. Every operation but `set` returns a new vector.

import { Angle } from './angle';
import { Matrix3 } from './matrix3';

export type Vec2Like = Vec2 | readonly [number, number] | { x: number; y: number } | number | undefined;

export class Vec2 {
  x = 0;
  y = 0;

  constructor(x?: Vec2Like, y?: number) {
    this.set(x, y);
  }

  /** Sets both coordinates from two numbers, a vector, a pair or a record with x and y. */
  set(x?: Vec2Like, y?: number): void {
    // two numbers: the common case, checked first
    if (typeof x === 'number' && typeof y === 'number') {
      if (x !== x || y !== y) throw new Error(`Invalid parameters x: ${String(x)}, y: ${String(y)}.`);
      this.x = x;
      this.y = y;
      return;
    }
    let nx: unknown;
    let ny: unknown;
    if (x instanceof Vec2) {
      nx = x.x;
      ny = x.y;
    } else if (Array.isArray(x)) {
      nx = x[0];
      ny = x[1];
    } else if (typeof x === 'object' && x !== null) {
      nx = (x as { x: unknown }).x;
      ny = (x as { y: unknown }).y;
    } else if ((x === 0 && y === undefined) || (x === undefined && y === undefined)) {
      nx = 0;
      ny = 0;
    } else {
      nx = x;
      ny = y;
    }
    if (typeof nx !== 'number' || typeof ny !== 'number' || Number.isNaN(nx) || Number.isNaN(ny)) {
      throw new Error(`Invalid parameters x: ${String(nx)}, y: ${String(ny)}.`);
    }
    this.x = nx;
    this.y = ny;
  }

  copy(): Vec2 {
    return new Vec2(this.x, this.y);
  }

  *[Symbol.iterator](): IterableIterator<number> {
    yield this.x;
    yield this.y;
  }

  get magnitude(): number {
    return Math.sqrt(this.x * this.x + this.y * this.y);
  }

  get squared_magnitude(): number {
    return this.x * this.x + this.y * this.y;
  }

  get normal(): Vec2 {
    return new Vec2(-this.y, this.x);
  }

  get angle(): Angle {
    return new Angle(Math.atan2(this.y, this.x));
  }

  /** The direction in degrees, exact for the axis and diagonal directions. */
  get kicad_angle(): Angle {
    const { x, y } = this;
    if (x === 0 && y === 0) return Angle.from_degrees(0);
    if (y === 0) return Angle.from_degrees(x >= 0 ? 0 : -180);
    if (x === 0) return Angle.from_degrees(y >= 0 ? 90 : -90);
    if (x === y) return Angle.from_degrees(x >= 0 ? 45 : -135);
    if (x === -y) return Angle.from_degrees(x >= 0 ? -45 : 135);
    return new Angle(Math.atan2(y, x));
  }

  normalize(): Vec2 {
    if (this.x === 0 && this.y === 0) return new Vec2(0, 0);
    const l = this.magnitude;
    return new Vec2(this.x / l, this.y / l);
  }

  resize(length: number): Vec2 {
    return this.normalize().multiply(length);
  }

  equals(b?: Vec2 | null): boolean {
    return !!b && this.x === b.x && this.y === b.y;
  }

  add(b: Vec2): Vec2 {
    return new Vec2(this.x + b.x, this.y + b.y);
  }

  sub(b: Vec2): Vec2 {
    return new Vec2(this.x - b.x, this.y - b.y);
  }

  scale(b: Vec2): Vec2 {
    return new Vec2(this.x * b.x, this.y * b.y);
  }

  multiply(s: Vec2 | number): Vec2 {
    if (typeof s === 'number') return new Vec2(this.x * s, this.y * s);
    return new Vec2(this.x * s.x, this.y * s.y);
  }

  rotate(angle: Angle): Vec2 {
    return Matrix3.rotation(angle).transform(this);
  }

  cross(b: Vec2): number {
    return this.x * b.y - this.y * b.x;
  }

  static segment_intersect(a1: Vec2, b1: Vec2, a2: Vec2, b2: Vec2): Vec2 | null {
    const r1 = b1.sub(a1);
    const r2 = b2.sub(a2);
    const delta = a2.sub(a1);
    const d = r2.cross(r1);
    const t1 = r2.cross(delta);
    const t2 = r1.cross(delta);
    if (d === 0) return null;
    if (d > 0) {
      if (t2 < 0 || t2 > d || t1 < 0 || t1 > d) return null;
    } else if (t2 < d || t1 < d || t1 > 0 || t2 > 0) {
      return null;
    }
    return a2.add(r2.multiply(t2 / d));
  }
}

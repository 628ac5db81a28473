// 3 x 3 affine matrices in row order; points are row vectors.

import { Angle } from './angle';
import { Vec2 } from './vec2';

export interface Transform2D {
  a: number;
  b: number;
  c: number;
  d: number;
  e: number;
  f: number;
}

export class Matrix3 {
  elements: Float32Array;

  constructor(elements: ArrayLike<number>) {
    if (elements.length !== 9) {
      throw new Error(`Matrix3 requires 9 elements, got ${Array.from(elements).join(',')}`);
    }
    this.elements = new Float32Array(elements);
  }

  static from_DOMMatrix(m: Transform2D): Matrix3 {
    return new Matrix3([m.a, m.b, 0, m.c, m.d, 0, m.e, m.f, 1]);
  }

  to_DOMMatrix(): Transform2D {
    const e = this.elements;
    return { a: e[0]!, b: e[1]!, c: e[3]!, d: e[4]!, e: e[6]!, f: e[7]! };
  }

  static identity(): Matrix3 {
    return new Matrix3([1, 0, 0, 0, 1, 0, 0, 0, 1]);
  }

  static translation(x: number, y: number): Matrix3 {
    return new Matrix3([1, 0, 0, 0, 1, 0, x, y, 1]);
  }

  static scaling(x: number, y: number): Matrix3 {
    return new Matrix3([x, 0, 0, 0, y, 0, 0, 0, 1]);
  }

  static rotation(angle: Angle): Matrix3 {
    const r = new Angle(angle).radians;
    const c = Math.cos(r);
    const s = Math.sin(r);
    return new Matrix3([c, -s, 0, s, c, 0, 0, 0, 1]);
  }

  /** Makes this matrix the translation `Matrix3.translation` gives. */
  set_translation(x: number, y: number): this {
    const e = this.elements;
    e[0] = 1;
    e[1] = 0;
    e[2] = 0;
    e[3] = 0;
    e[4] = 1;
    e[5] = 0;
    e[6] = x;
    e[7] = y;
    e[8] = 1;
    return this;
  }

  /** Makes this matrix the rotation `Matrix3.rotation` gives for an angle of these radians. */
  set_rotation(radians: number): this {
    const c = Math.cos(radians);
    const s = Math.sin(radians);
    const e = this.elements;
    e[0] = c;
    e[1] = -s;
    e[2] = 0;
    e[3] = s;
    e[4] = c;
    e[5] = 0;
    e[6] = 0;
    e[7] = 0;
    e[8] = 1;
    return this;
  }

  set(elements: ArrayLike<number>): this {
    if (elements.length !== 9) {
      throw new Error(`Matrix3 requires 9 elements, got ${Array.from(elements).join(',')}`);
    }
    this.elements.set(elements);
    return this;
  }

  copy(): Matrix3 {
    return new Matrix3(this.elements);
  }

  transform(v: Vec2): Vec2 {
    const e = this.elements;
    return new Vec2(v.x * e[0]! + v.y * e[3]! + e[6]!, v.x * e[1]! + v.y * e[4]! + e[7]!);
  }

  *transform_all(vs: Iterable<Vec2>): IterableIterator<Vec2> {
    for (const v of vs) yield this.transform(v);
  }

  static transform_all(m: Matrix3 | null | undefined, vs: Iterable<Vec2>): Iterable<Vec2> {
    return m ? m.transform_all(vs) : vs;
  }

  /** This becomes b × this: b acts on a point before this matrix's earlier contents. */
  multiply_self(b: Matrix3): this {
    const a = this.elements;
    const m = b.elements;
    const a0 = a[0]!, a1 = a[1]!, a2 = a[2]!;
    const a3 = a[3]!, a4 = a[4]!, a5 = a[5]!;
    const a6 = a[6]!, a7 = a[7]!, a8 = a[8]!;
    for (let r = 0; r < 3; r++) {
      const m0 = m[r * 3]!;
      const m1 = m[r * 3 + 1]!;
      const m2 = m[r * 3 + 2]!;
      a[r * 3] = m0 * a0 + m1 * a3 + m2 * a6;
      a[r * 3 + 1] = m0 * a1 + m1 * a4 + m2 * a7;
      a[r * 3 + 2] = m0 * a2 + m1 * a5 + m2 * a8;
    }
    return this;
  }

  multiply(b: Matrix3): Matrix3 {
    return this.copy().multiply_self(b);
  }

  translate_self(x: number, y: number): this {
    return this.multiply_self(Matrix3.translation(x, y));
  }

  translate(x: number, y: number): Matrix3 {
    return this.copy().translate_self(x, y);
  }

  scale_self(x: number, y: number): this {
    return this.multiply_self(Matrix3.scaling(x, y));
  }

  scale(x: number, y: number): Matrix3 {
    return this.copy().scale_self(x, y);
  }

  rotate_self(angle: Angle): this {
    return this.multiply_self(Matrix3.rotation(angle));
  }

  rotate(angle: Angle): Matrix3 {
    return this.copy().rotate_self(angle);
  }

  /** By cofactors and determinant; a singular matrix gives infinite or not-a-number elements. */
  inverse(): Matrix3 {
    const [a, b, c, d, e, f, g, h, i] = Array.from(this.elements) as [
      number, number, number, number, number, number, number, number, number,
    ];
    const A = e * i - f * h;
    const B = -(d * i - f * g);
    const C = d * h - e * g;
    const det = a * A + b * B + c * C;
    return new Matrix3([
      A / det, -(b * i - c * h) / det, (b * f - c * e) / det,
      B / det, (a * i - c * g) / det, -(a * f - c * d) / det,
      C / det, -(a * h - b * g) / det, (a * e - b * d) / det,
    ]);
  }
}

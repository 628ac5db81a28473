// Circular arcs, with KiCad's way of finding a centre from three points.

import { Angle } from './angle';
import { BBox } from './bbox';
import { Vec2 } from './vec2';

export type ArcDirection = 'clockwise' | 'counter-clockwise';

const EPS = Number.EPSILON;
const q = (u: number): number => u * u;

/** The centre of the circle through three points given in nanometres. */
export function arc_center_from_three_points(s: Vec2, m: Vec2, e: Vec2): Vec2 {
  const dy21 = m.y - s.y;
  let dx21 = m.x - s.x;
  const dy32 = e.y - m.y;
  let dx32 = e.x - m.x;
  if ((dx21 === 0 && dy32 === 0) || (dy21 === 0 && dx32 === 0)) {
    return new Vec2((s.x + e.x) / 2, (s.y + e.y) / 2);
  }
  if (dx21 === 0) dx21 = EPS;
  if (dx32 === 0) dx32 = -EPS;
  let slope_a = dy21 / dx21;
  let slope_b = dy32 / dx32;
  const d_a = slope_a * new Vec2(0.5 / dy21, 0.5 / dx21).magnitude;
  const d_b = slope_b * new Vec2(0.5 / dy32, 0.5 / dx32).magnitude;
  if (slope_a === slope_b) {
    if (s.equals(e)) return new Vec2((s.x + m.x) / 2, (s.y + m.y) / 2);
    slope_a += EPS;
    slope_b -= EPS;
  }
  if (slope_a === 0) slope_a = EPS;
  const half = Math.SQRT1_2;
  const A = slope_a * slope_b * (s.y - e.y);
  const dA = A * Math.sqrt(q(d_a / slope_a) + q(d_b / slope_b) + q(half / (s.y - e.y)));
  const B = slope_b * (s.x + m.x);
  const dB = B * Math.sqrt(q(d_b / slope_b) + q(half / (s.x + m.x)));
  const C = slope_a * (m.x + e.x);
  const dC = C * Math.sqrt(q(d_a / slope_a) + q(half / (m.x + e.x)));
  const D = 2 * (slope_b - slope_a);
  const dD = 2 * Math.sqrt(q(d_b) + q(d_a));
  const N = A + B - C;
  const dN = Math.sqrt(q(dA) + q(dB) + q(dC));
  const cx = N / D;
  const dcx = cx * Math.sqrt(q(dN / N) + q(dD / D));
  const Ny = (s.x + m.x) / 2 - cx;
  const dNy = Math.sqrt(1 / 8 + q(dcx));
  const F = Ny / slope_a;
  const dF = F * Math.sqrt(q(dNy / Ny) + q(d_a / slope_a));
  const cy = F + (s.y + m.y) / 2;
  const dcy = Math.sqrt(q(dF) + 1 / 8);
  const snap = (v: number, step: number): number => Math.floor((v + step / 2) / step) * step;
  for (const step of [100, 10]) {
    const c = new Vec2(snap(cx, step), snap(cy, step));
    if (Math.abs(c.x - cx) < dcx && Math.abs(c.y - cy) < dcy) return c;
  }
  return new Vec2(cx, cy);
}

/**
 * The point at an angle on a circle about the origin. Arc angles are those of
 * atan2 in the y-down plane (the centre finder's and `kicad_angle`'s), so the
 * point is (r cos θ, r sin θ), the same points `to_polyline` walks through.
 */
function radial(angle: Angle, radius: number): Vec2 {
  const t = angle.radians;
  return new Vec2(Math.cos(t) * radius, Math.sin(t) * radius);
}

export class Arc {
  constructor(
    public center: Vec2,
    public radius: number,
    public start_angle: Angle,
    public end_angle: Angle,
    public width: number,
    public direction: ArcDirection = 'clockwise',
  ) {}

  static from_three_points(start: Vec2, mid: Vec2, end: Vec2, width = 1): Arc {
    const u = 1000000;
    const center = arc_center_from_three_points(start.multiply(u), mid.multiply(u), end.multiply(u)).multiply(1 / u);
    const radius = mid.sub(center).magnitude;
    const a_s = new Angle(Math.atan2(start.y - center.y, start.x - center.x));
    const a_m = new Angle(Math.atan2(mid.y - center.y, mid.x - center.x));
    const a_e = new Angle(Math.atan2(end.y - center.y, end.x - center.x));
    const start_to_mid = a_m.sub(a_s).normalize().degrees;
    const start_to_end = a_e.sub(a_s).normalize().degrees;
    const sweep = start_to_mid < start_to_end ? start_to_end : 360 - start_to_end;
    const ccw = mid.sub(start).cross(end.sub(mid)) < 0;
    const start_angle = ccw ? a_e.normalize() : a_s.normalize();
    const end_angle = Angle.from_degrees(start_angle.degrees + sweep);
    return new Arc(center, radius, start_angle, end_angle, width, ccw ? 'counter-clockwise' : 'clockwise');
  }

  static from_center_start_end(center: Vec2, start: Vec2, end: Vec2, width: number): Arc {
    const radius = start.sub(center).magnitude;
    let start_angle = start.sub(center).kicad_angle;
    let end_angle = end.sub(center).kicad_angle;
    if (end_angle.degrees === start_angle.degrees) {
      end_angle = Angle.from_degrees(start_angle.degrees + 360);
    }
    if (start_angle.degrees > end_angle.degrees) {
      if (end_angle.degrees < 0) {
        end_angle = end_angle.normalize();
      } else {
        start_angle = Angle.from_degrees(start_angle.normalize().degrees - 360);
      }
    }
    return new Arc(center, radius, start_angle, end_angle, width);
  }

  get start_radial(): Vec2 {
    return radial(this.start_angle, this.radius);
  }

  get start_point(): Vec2 {
    return this.center.add(this.start_radial);
  }

  get end_radial(): Vec2 {
    return radial(this.end_angle, this.radius);
  }

  get end_point(): Vec2 {
    return this.center.add(this.end_radial);
  }

  get mid_angle(): Angle {
    return new Angle((this.start_angle.radians + this.end_angle.radians) / 2);
  }

  get mid_radial(): Vec2 {
    return radial(this.mid_angle, this.radius);
  }

  get mid_point(): Vec2 {
    return this.center.add(this.mid_radial);
  }

  get arc_angle(): Angle {
    return this.end_angle.sub(this.start_angle);
  }

  /** The arc as points, from its start to its end in its direction, a step of π/32 apart. */
  to_polyline(): Vec2[] {
    const out = { xy: new Float64Array(0) };
    const n = this.to_coords(out);
    const points = new Array<Vec2>(n);
    for (let i = 0; i < n; i++) points[i] = new Vec2(out.xy[2 * i]!, out.xy[2 * i + 1]!);
    return points;
  }

  /**
   * The points of `to_polyline` as flat coordinates x0, y0, x1, y1, ..., written into out (grown when
   * too short) from its start; gives the number of points. The angles are walked upwards from the
   * smaller one and the end angle's point is added unless the walk landed on it; a counter-clockwise
   * arc gives them in reverse, its end angle's point first.
   */
  to_coords(out: { xy: Float64Array }): number {
    let lo = this.start_angle.radians;
    let hi = this.end_angle.radians;
    if (lo > hi) [lo, hi] = [hi, lo];
    const cx = this.center.x;
    const cy = this.center.y;
    const r = this.radius;
    const step = Math.PI / 32;
    // the points the loop below visits, and the last one
    let room = 1;
    for (let t = lo; t < hi; t += step) room++;
    if (out.xy.length < 2 * room) out.xy = new Float64Array(2 * room);
    const xy = out.xy;
    let n = 0;
    for (let t = lo; t < hi; t += step) {
      xy[2 * n] = cx + Math.cos(t) * r;
      xy[2 * n + 1] = cy + Math.sin(t) * r;
      n++;
    }
    const lx = cx + Math.cos(hi) * r;
    const ly = cy + Math.sin(hi) * r;
    if (this.direction === 'clockwise') {
      if (!(n && xy[2 * n - 2] === lx && xy[2 * n - 1] === ly)) {
        xy[2 * n] = lx;
        xy[2 * n + 1] = ly;
        n++;
      }
    } else {
      // reversed, the last point first unless it is there already
      for (let i = 0, j = n - 1; i < j; i++, j--) {
        const x = xy[2 * i]!;
        const y = xy[2 * i + 1]!;
        xy[2 * i] = xy[2 * j]!;
        xy[2 * i + 1] = xy[2 * j + 1]!;
        xy[2 * j] = x;
        xy[2 * j + 1] = y;
      }
      if (!(n && xy[0] === lx && xy[1] === ly)) {
        xy.copyWithin(2, 0, 2 * n);
        xy[0] = lx;
        xy[1] = ly;
        n++;
      }
    }
    return n;
  }

  to_polygon(): Vec2[] {
    const points = this.to_polyline();
    points.push(this.center);
    return points;
  }

  get bbox(): BBox {
    const points = [this.start_point, this.mid_point, this.end_point];
    const s = this.start_angle.degrees;
    const e = this.end_angle.degrees;
    const r = this.radius;
    const c = this.center;
    const axes = [new Vec2(r, 0), new Vec2(0, r), new Vec2(-r, 0), new Vec2(0, -r)];
    if (e - s >= 360) {
      for (const v of axes) points.push(c.add(v));
    } else {
      // every axis direction k × 90 degrees the sweep passes: above the start, up to the end
      const first = Math.floor(s / 90) + 1;
      for (let i = 0; i < 4; i++) {
        const k = first + i;
        if (k * 90 > e) break;
        points.push(c.add(axes[((k % 4) + 4) % 4]!));
      }
    }
    return BBox.from_points(points);
  }
}

// Angles kept both in radians and in degrees, with KiCad's degree conventions.

import { Vec2 } from './vec2';

/** Rounds degrees to two decimals, halves up, as KiCad's angle readout does. */
function round2(degrees: number): number {
  const hundredths = (degrees + Number.EPSILON) * 100;
  // beyond about 1e306 degrees the hundredths overflow; such angles have no fraction to round
  return Number.isFinite(hundredths) ? Math.round(hundredths) / 100 : degrees;
}

export class Angle {
  #radians = 0;
  #degrees = 0;

  /** From radians; given an angle, that very angle is used. */
  constructor(radians: number | Angle = 0) {
    if (radians instanceof Angle) return radians;
    this.radians = radians;
  }

  static rad_to_deg(radians: number): number {
    return (radians / Math.PI) * 180;
  }

  static deg_to_rad(degrees: number): number {
    return (degrees / 180) * Math.PI;
  }

  /** Made from the radians of the degrees, so its degrees read back rounded to two decimals. */
  static from_degrees(degrees: number): Angle {
    return new Angle(Angle.deg_to_rad(degrees));
  }

  copy(): Angle {
    const a = new Angle(0);
    a.#radians = this.#radians;
    a.#degrees = this.#degrees;
    return a;
  }

  get radians(): number {
    return this.#radians;
  }

  set radians(v: number) {
    this.#radians = v;
    this.#degrees = round2(Angle.rad_to_deg(v));
  }

  get degrees(): number {
    return this.#degrees;
  }

  set degrees(v: number) {
    this.#degrees = v;
    this.#radians = Angle.deg_to_rad(v);
  }

  add(other: Angle | number): Angle {
    return new Angle(this.#radians + new Angle(other).radians);
  }

  sub(other: Angle | number): Angle {
    return new Angle(this.#radians - new Angle(other).radians);
  }

  negative(): Angle {
    return new Angle(-this.#radians);
  }

  /** Degrees rounded to two decimals, in [0, 360). */
  normalize(): Angle {
    let d = round2(this.#degrees);
    if (d < 0 || d >= 360) {
      // the remainder is exact; "+ 0" turns the -0 of a negative whole turn into 0
      d = (d % 360) + 0;
      if (d < 0) d += 360;
      if (d >= 360) d -= 360;
    }
    return Angle.from_degrees(d);
  }

  /** Degrees in (-180, 180]. */
  normalize180(): Angle {
    let d = this.#degrees;
    if (d <= -180 || d > 180) {
      d = (d % 360) + 0;
      if (d <= -180) d += 360;
      if (d > 180) d -= 360;
    }
    return Angle.from_degrees(d);
  }

  /** Degrees in [-360, 360). */
  normalize720(): Angle {
    let d = this.#degrees;
    if (d < -360 || d >= 360) {
      const negative = d < 0;
      d = (d % 360) + 0;
      // a negative whole number of turns ends at -360, as stepping up by turns does
      if (negative && d === 0) d = -360;
    }
    return Angle.from_degrees(d);
  }

  is_vertical(): boolean {
    return this.#degrees === 90 || this.#degrees === 270;
  }

  is_horizontal(): boolean {
    return this.#degrees === 0 || this.#degrees === 180;
  }

  /** Turns a point about an origin; on the screen (y down) a positive angle turns counter-clockwise. */
  rotate_point(point: Vec2, origin: Vec2 = new Vec2(0, 0)): Vec2 {
    let x = point.x - origin.x;
    let y = point.y - origin.y;
    const a = this.normalize();
    if (a.degrees === 0) {
      // unchanged
    } else if (a.degrees === 90) {
      [x, y] = [y, -x];
    } else if (a.degrees === 180) {
      [x, y] = [-x, -y];
    } else if (a.degrees === 270) {
      [x, y] = [-y, x];
    } else {
      const r = a.radians;
      const c = Math.cos(r);
      const s = Math.sin(r);
      [x, y] = [x * c + y * s, y * c - x * s];
    }
    return new Vec2(x + origin.x, y + origin.y);
  }
}

// Primitive shapes handed to a renderer; a missing colour means the renderer state's colour.
//
// A polyline or polygon holds its points either as vectors (as painters hand them over) or as a flat
// list of coordinates x0, y0, x1, y1, ... (as renderers record them: one number buffer instead of an
// object per point). Either form can be read as the other; `points` gives vectors made on demand.

import { Angle, BBox, Vec2 } from '../base/math';
import type { Color } from '../base/color';

export type ShapeColor = Color | false | null | undefined;

/** A flat list of point coordinates: x0, y0, x1, y1, ... */
export type Coords = Float64Array;

export class Circle {
  constructor(
    public center: Vec2,
    public radius: number,
    public color?: ShapeColor,
  ) {}
}

export class Arc {
  constructor(
    public center: Vec2,
    public radius: number,
    public start_angle: Angle,
    public end_angle: Angle,
    public width: number,
    public color?: ShapeColor,
  ) {}
}

function box_outline(b: BBox, close: boolean): Vec2[] {
  const pts = [b.top_left, b.top_right, b.bottom_right, b.bottom_left];
  if (close) pts.push(b.top_left);
  return pts;
}

function points_of(coords: Coords): Vec2[] {
  const n = coords.length >> 1;
  const out = new Array<Vec2>(n);
  for (let i = 0; i < n; i++) out[i] = new Vec2(coords[2 * i]!, coords[2 * i + 1]!);
  return out;
}

function coords_of(points: readonly Vec2[]): Coords {
  const out = new Float64Array(points.length * 2);
  for (let i = 0; i < points.length; i++) {
    out[2 * i] = points[i]!.x;
    out[2 * i + 1] = points[i]!.y;
  }
  return out;
}

/** The common part of polylines and polygons: their points in either form. */
abstract class PointShape {
  #points: Vec2[] | null;
  #coords: Coords | null;

  constructor(points: Vec2[] | Coords) {
    if (points instanceof Float64Array) {
      this.#points = null;
      this.#coords = points;
    } else {
      this.#points = points;
      this.#coords = null;
    }
  }

  /** The points as vectors; for a shape held as coordinates, new vectors on every read. */
  get points(): Vec2[] {
    return this.#points ?? points_of(this.#coords!);
  }

  set points(points: Vec2[]) {
    this.#points = points;
    this.#coords = null;
  }

  /** The points as flat coordinates; for a shape held as vectors, a new list on every read. */
  get coords(): Coords {
    return this.#coords ?? coords_of(this.#points!);
  }

  set coords(coords: Coords) {
    this.#coords = coords;
    this.#points = null;
  }

  /** The vectors when the shape holds vectors, else none (the coordinates are then `coords`). */
  get point_list(): readonly Vec2[] | null {
    return this.#points;
  }

  get point_count(): number {
    return this.#points ? this.#points.length : this.#coords!.length >> 1;
  }
}

export class Polyline extends PointShape {
  constructor(
    points: Vec2[] | Coords,
    public width: number,
    public color?: ShapeColor,
  ) {
    super(points);
  }

  static from_BBox(b: BBox, width: number, color?: ShapeColor): Polyline {
    return new Polyline(box_outline(b, true), width, color);
  }
}

export class Polygon extends PointShape {
  constructor(
    points: Vec2[] | Coords,
    public color?: ShapeColor,
  ) {
    super(points);
  }

  static from_BBox(b: BBox, color?: ShapeColor): Polygon {
    return new Polygon(box_outline(b, false), color);
  }
}

export type Shape = Circle | Arc | Polyline | Polygon;

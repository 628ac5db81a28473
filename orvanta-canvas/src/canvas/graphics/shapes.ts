// Primitive shapes handed to a renderer; a missing colour means the renderer state's colour.

import { Angle, BBox, Vec2 } from '../base/math';
import type { Color } from '../base/color';

export type ShapeColor = Color | false | null | undefined;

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

export class Polyline {
  constructor(
    public points: Vec2[],
    public width: number,
    public color?: ShapeColor,
  ) {}

  static from_BBox(b: BBox, width: number, color?: ShapeColor): Polyline {
    return new Polyline(box_outline(b, true), width, color);
  }
}

export class Polygon {
  constructor(
    public points: Vec2[],
    public color?: ShapeColor,
  ) {}

  static from_BBox(b: BBox, color?: ShapeColor): Polygon {
    return new Polygon(box_outline(b, false), color);
  }
}

export type Shape = Circle | Arc | Polyline | Polygon;

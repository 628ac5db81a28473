/// <reference lib="dom" />
// The renderer base: a state stack, box tracking and the shape preparation every renderer shares.

import { Angle, Arc as ArcGeometry, BBox, Matrix3, Vec2 } from '../base/math';
import { Color } from '../base/color';
import { Arc, Circle, Polygon, Polyline, type ShapeColor } from './shapes';

export class RenderState {
  constructor(
    public matrix = Matrix3.identity(),
    public fill = Color.black,
    public stroke = Color.black,
    public stroke_width = 0,
    public flipped = false,
  ) {}

  copy(): RenderState {
    return new RenderState(this.matrix.copy(), this.fill.copy(), this.stroke.copy(), this.stroke_width, this.flipped);
  }
}

export class RenderStateStack {
  #stack: RenderState[] = [new RenderState()];

  get top(): RenderState {
    return this.#stack[this.#stack.length - 1]!;
  }
  get matrix(): Matrix3 { return this.top.matrix; }
  set matrix(m: Matrix3) { this.top.matrix = m; }
  get fill(): Color { return this.top.fill; }
  set fill(c: Color) { this.top.fill = c; }
  get stroke(): Color { return this.top.stroke; }
  set stroke(c: Color) { this.top.stroke = c; }
  get stroke_width(): number { return this.top.stroke_width; }
  set stroke_width(w: number) { this.top.stroke_width = w; }
  get flipped(): boolean { return this.top.flipped; }
  set flipped(f: boolean) { this.top.flipped = f; }

  multiply(m: Matrix3): void {
    this.top.matrix.multiply_self(m);
  }

  push(): void {
    this.#stack.push(this.top.copy());
  }

  pop(): void {
    // the first state always stays
    if (this.#stack.length > 1) this.#stack.pop();
  }
}

export abstract class RenderLayer {
  composite_operation: GlobalCompositeOperation = 'source-over';

  constructor(
    public readonly renderer: Renderer,
    public readonly name: string,
  ) {}

  abstract clear(): void;
  abstract render(camera: Matrix3, depth: number, global_alpha?: number): void;
  abstract dispose(): void;
}

function usable(c: ShapeColor): c is Color {
  return !!c && !c.is_transparent_black;
}

export abstract class Renderer {
  state = new RenderStateStack();
  #background = Color.black;
  #bbox: BBox | null = null;

  constructor(public readonly canvas: HTMLCanvasElement | null) {}

  get background_color(): Color {
    return this.#background;
  }

  set background_color(c: Color) {
    this.#background = c;
    if (this.canvas) this.canvas.style.backgroundColor = c.to_css();
  }

  abstract setup(): Promise<void>;
  abstract dispose(): void;
  abstract clear_canvas(): void;
  abstract start_layer(name: string): void;
  abstract end_layer(): RenderLayer;
  abstract get layers(): Iterable<RenderLayer>;
  abstract remove_layer(layer: RenderLayer): void;

  update_canvas_size(): void {
    const canvas = this.canvas;
    if (!canvas) return;
    const dpr = globalThis.devicePixelRatio ?? 1;
    const rect = canvas.getClientRects()[0] ?? canvas.getBoundingClientRect();
    const w = Math.round(rect.width * dpr);
    const h = Math.round(rect.height * dpr);
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
  }

  start_bbox(): void {
    this.#bbox = new BBox(0, 0, 0, 0);
  }

  add_bbox(b: BBox): void {
    if (!this.#bbox) return;
    if (b.w === 0 && b.h === 0) return;
    const c = this.#bbox;
    if (c.w === 0 && c.h === 0) {
      this.#bbox = b.copy();
      return;
    }
    // the union of the two, grown in place (the tracked box is the renderer's own until it is ended)
    const x1 = Math.min(c.x, b.x);
    const y1 = Math.min(c.y, b.y);
    const x2 = Math.max(c.x2, b.x2);
    const y2 = Math.max(c.y2, b.y2);
    c.x = x1;
    c.y = y1;
    c.w = x2 - x1;
    c.h = y2 - y1;
  }

  end_bbox(context: unknown): BBox {
    const b = this.#bbox;
    if (!b) throw new Error('No current bbox');
    b.context = context;
    this.#bbox = null;
    return b;
  }

  protected prep_circle(a: Circle | Vec2, radius?: number, color?: ShapeColor): Circle {
    const c = a instanceof Circle ? new Circle(a.center, a.radius, a.color) : new Circle(a, radius ?? 0, color);
    if (!usable(c.color)) c.color = this.state.fill ?? Color.transparent_black;
    c.center = this.state.matrix.transform(c.center);
    const r = new Vec2(c.radius, c.radius);
    this.add_bbox(BBox.from_points([c.center.sub(r), c.center.add(r)]));
    return c;
  }

  protected arc_to_line(
    a: Arc | Vec2,
    radius?: number,
    start?: Angle,
    end?: Angle,
    width?: number,
    color?: ShapeColor,
  ): Polyline {
    const arc =
      a instanceof Arc
        ? a
        : new Arc(a, radius ?? 0, start ?? new Angle(0), end ?? new Angle(Math.PI * 2),
          width ?? this.state.stroke_width, color);
    const col = usable(arc.color) ? arc.color : this.state.stroke;
    const geom = new ArcGeometry(arc.center, arc.radius, arc.start_angle, arc.end_angle, arc.width);
    return new Polyline(geom.to_polyline(), arc.width, col);
  }

  /**
   * Replaces a shape's points by the points under the state matrix and gives their box (none without
   * points). At the identity matrix the points are taken over as they are: nothing changes a point
   * after it was handed to the renderer.
   */
  #transform_points(shape: { points: Vec2[] }): BBox | null {
    const src = shape.points;
    const n = src.length;
    if (!n) {
      shape.points = [];
      return null;
    }
    const e = this.state.matrix.elements;
    const [a, b, c, d, tx, ty] = [e[0]!, e[1]!, e[3]!, e[4]!, e[6]!, e[7]!];
    const identity = a === 1 && b === 0 && c === 0 && d === 1 && tx === 0 && ty === 0;
    const out = new Array<Vec2>(n);
    let x1 = Infinity;
    let y1 = Infinity;
    let x2 = -Infinity;
    let y2 = -Infinity;
    for (let i = 0; i < n; i++) {
      const p = src[i]!;
      const q = identity ? p : new Vec2(p.x * a + p.y * c + tx, p.x * b + p.y * d + ty);
      out[i] = q;
      if (q.x < x1) x1 = q.x;
      if (q.y < y1) y1 = q.y;
      if (q.x > x2) x2 = q.x;
      if (q.y > y2) y2 = q.y;
    }
    shape.points = out;
    return BBox.from_corners(x1, y1, x2, y2);
  }

  protected prep_line(a: Polyline | Vec2[], width?: number, color?: ShapeColor): Polyline {
    const l = a instanceof Polyline ? new Polyline(a.points, a.width, a.color)
      : new Polyline(a, width ?? this.state.stroke_width, color);
    if (!usable(l.color)) l.color = this.state.stroke;
    const box = this.#transform_points(l);
    if (box) this.add_bbox(box.grow(l.width));
    return l;
  }

  protected prep_polygon(a: Polygon | Vec2[], color?: ShapeColor): Polygon {
    const p = a instanceof Polygon ? new Polygon(a.points, a.color) : new Polygon(a, color);
    if (!usable(p.color)) p.color = this.state.fill;
    const box = this.#transform_points(p);
    if (box) this.add_bbox(box);
    return p;
  }

  abstract circle(a: Circle | Vec2, radius?: number, color?: ShapeColor): void;
  abstract line(a: Polyline | Vec2[], width?: number, color?: ShapeColor): void;
  abstract polygon(a: Polygon | Vec2[], color?: ShapeColor): void;

  arc(a: Arc | Vec2, radius?: number, start?: Angle, end?: Angle, width?: number, color?: ShapeColor): void {
    this.line(this.arc_to_line(a, radius, start, end, width, color));
  }

  /** True when a colour would be drawn (not missing and not transparent black). */
  static is_drawable(c: ShapeColor): c is Color {
    return usable(c);
  }
}

/// <reference lib="dom" />
// The renderer base: a state stack, box tracking and the shape preparation every renderer shares.

import { Angle, Arc as ArcGeometry, BBox, Matrix3, Vec2 } from '../base/math';
import { Color } from '../base/color';
import { Arc, Circle, type Coords, Polygon, Polyline, type ShapeColor } from './shapes';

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

// the operand of the stack's in-place translations and rotations
const operand = Matrix3.identity();

export class RenderStateStack {
  // states[0 .. depth] are the stack; states above it are kept for reuse, each with the matrix it was
  // made with (a state's matrix may have been replaced meanwhile)
  #states: RenderState[] = [new RenderState()];
  #matrices: Matrix3[] = [this.#states[0]!.matrix];
  #depth = 0;

  get top(): RenderState {
    return this.#states[this.#depth]!;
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

  /** Multiplies the top matrix by a translation, as `multiply` (`Matrix3.translation` (x, y)) does. */
  translate(x: number, y: number): void {
    this.top.matrix.multiply_self(operand.set_translation(x, y));
  }

  /**
   * Multiplies the top matrix by a rotation, as `multiply` (`Matrix3.rotation`
   * (`Angle.from_degrees` (degrees))) does.
   */
  rotate(degrees: number): void {
    this.top.matrix.multiply_self(operand.set_rotation(Angle.deg_to_rad(degrees)));
  }

  /**
   * Copies the top state onto the stack. Colours are values that nothing changes in place, so the
   * copy shares them; the matrix is copied.
   */
  push(): void {
    const top = this.top;
    const d = ++this.#depth;
    const spare = this.#states[d];
    if (!spare) {
      const m = top.matrix.copy();
      this.#states.push(new RenderState(m, top.fill, top.stroke, top.stroke_width, top.flipped));
      this.#matrices.push(m);
      return;
    }
    const m = this.#matrices[d]!;
    m.elements.set(top.matrix.elements);
    spare.matrix = m;
    spare.fill = top.fill;
    spare.stroke = top.stroke;
    spare.stroke_width = top.stroke_width;
    spare.flipped = top.flipped;
  }

  pop(): void {
    // the first state always stays
    if (this.#depth > 0) this.#depth--;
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
  /** `line` takes flat coordinates too and copies whatever it is given before it returns. */
  readonly takes_coords = true;
  #background = Color.black;
  // the tracked box (x, y, width, height), kept as numbers while tracking
  #tracking = false;
  #bx = 0;
  #by = 0;
  #bw = 0;
  #bh = 0;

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
    this.#tracking = true;
    this.#bx = 0;
    this.#by = 0;
    this.#bw = 0;
    this.#bh = 0;
  }

  add_bbox(b: BBox): void {
    if (this.#tracking) this.#add_normal(b.x, b.y, b.w, b.h);
  }

  /**
   * Adds a box of no negative size to the tracked one: a box of zero width and height does not
   * count, and the first one that counts is taken as it is.
   */
  #add_normal(x: number, y: number, w: number, h: number): void {
    if (w === 0 && h === 0) return;
    if (this.#bw === 0 && this.#bh === 0) {
      this.#bx = x;
      this.#by = y;
      this.#bw = w;
      this.#bh = h;
      return;
    }
    const x1 = Math.min(this.#bx, x);
    const y1 = Math.min(this.#by, y);
    const x2 = Math.max(this.#bx + this.#bw, x + w);
    const y2 = Math.max(this.#by + this.#bh, y + h);
    this.#bx = x1;
    this.#by = y1;
    this.#bw = x2 - x1;
    this.#bh = y2 - y1;
  }

  /** Adds the box that `new BBox` (x, y, w, h) would make, without making it. */
  #add_box(x: number, y: number, w: number, h: number): void {
    if (!this.#tracking) return;
    if (w < 0) {
      x += w;
      w = -w;
    }
    if (h < 0) {
      y += h;
      h = -h;
    }
    this.#add_normal(x, y, w, h);
  }

  /** Adds the box of two points, found as `BBox.from_points` finds it. */
  #add_two(ax: number, ay: number, bx: number, by: number): void {
    let x1 = Infinity;
    let y1 = Infinity;
    let x2 = -Infinity;
    let y2 = -Infinity;
    if (ax < x1) x1 = ax;
    if (ay < y1) y1 = ay;
    if (ax > x2) x2 = ax;
    if (ay > y2) y2 = ay;
    if (bx < x1) x1 = bx;
    if (by < y1) y1 = by;
    if (bx > x2) x2 = bx;
    if (by > y2) y2 = by;
    this.add_corners(x1, y1, x2, y2, null);
  }

  /** Adds the box that `BBox.from_corners` (x1, y1, x2, y2) would make, grown by d when given. */
  protected add_corners(x1: number, y1: number, x2: number, y2: number, d: number | null): void {
    if (x2 < x1) {
      const t = x1;
      x1 = x2;
      x2 = t;
    }
    if (y2 < y1) {
      const t = y1;
      y1 = y2;
      y2 = t;
    }
    if (d === null) this.#add_box(x1, y1, x2 - x1, y2 - y1);
    else this.#add_box(x1 - d, y1 - d, x2 - x1 + d * 2, y2 - y1 + d * 2);
  }

  end_bbox(context: unknown): BBox {
    if (!this.#tracking) throw new Error('No current bbox');
    this.#tracking = false;
    return new BBox(this.#bx, this.#by, this.#bw, this.#bh, context);
  }

  /**
   * The shape being prepared, taken from whichever form of arguments was given: a circle's centre,
   * radius and colour, or a line's or polygon's points (vectors or flat coordinates), width and colour.
   */
  protected readonly taken = {
    points: null as readonly Vec2[] | null,
    xy: null as Coords | null,
    count: 0,
    x: 0,
    y: 0,
    radius: 0,
    width: 0,
    color: undefined as ShapeColor,
  };

  /** Takes a circle's arguments; a missing or transparent-black colour becomes the state's fill. */
  protected take_circle(a: Circle | Vec2, radius?: number, color?: ShapeColor): void {
    const t = this.taken;
    let col: ShapeColor;
    if (a instanceof Circle) {
      t.x = a.center.x;
      t.y = a.center.y;
      t.radius = a.radius;
      col = a.color;
    } else {
      t.x = a.x;
      t.y = a.y;
      t.radius = radius ?? 0;
      col = color;
    }
    t.color = usable(col) ? col : this.state.fill ?? Color.transparent_black;
  }

  /** Moves the taken circle's centre by the state matrix and tracks its box. */
  protected place_circle(): void {
    const t = this.taken;
    const e = this.state.matrix.elements;
    const x = t.x * e[0]! + t.y * e[3]! + e[6]!;
    const y = t.x * e[1]! + t.y * e[4]! + e[7]!;
    if (x !== x || y !== y) throw new Error(`Invalid parameters x: ${String(x)}, y: ${String(y)}.`);
    t.x = x;
    t.y = y;
    const r = t.radius;
    this.#add_two(x - r, y - r, x + r, y + r);
  }

  protected prep_circle(a: Circle | Vec2, radius?: number, color?: ShapeColor): Circle {
    this.take_circle(a, radius, color);
    this.place_circle();
    const t = this.taken;
    return new Circle(new Vec2(t.x, t.y), t.radius, t.color);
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

  #take_points(a: Polyline | Polygon | Vec2[] | Coords): void {
    const t = this.taken;
    if (a instanceof Polyline || a instanceof Polygon) {
      t.points = a.point_list;
      t.xy = t.points ? null : a.coords;
    } else if (a instanceof Float64Array) {
      t.points = null;
      t.xy = a;
    } else {
      t.points = a;
      t.xy = null;
    }
    t.count = t.points ? t.points.length : t.xy!.length >> 1;
  }

  /**
   * Takes a line's arguments (width defaulting to the state's stroke width); a missing or
   * transparent-black colour becomes the state's stroke.
   */
  protected take_line(a: Polyline | Vec2[] | Coords, width?: number, color?: ShapeColor): void {
    const t = this.taken;
    this.#take_points(a);
    let col: ShapeColor;
    if (a instanceof Polyline) {
      t.width = a.width;
      col = a.color;
    } else {
      t.width = width ?? this.state.stroke_width;
      col = color;
    }
    t.color = usable(col) ? col : this.state.stroke;
  }

  /** Takes a polygon's arguments; a missing or transparent-black colour becomes the state's fill. */
  protected take_polygon(a: Polygon | Vec2[] | Coords, color?: ShapeColor): void {
    const t = this.taken;
    this.#take_points(a);
    t.width = 0;
    t.color = usable(a instanceof Polygon ? a.color : color) ? (a instanceof Polygon ? a.color : color)
      : this.state.fill;
  }

  /** Whether the state matrix is the identity, under which points stay as they are. */
  protected get at_identity(): boolean {
    const e = this.state.matrix.elements;
    return e[0] === 1 && e[1] === 0 && e[3] === 0 && e[4] === 1 && e[6] === 0 && e[7] === 0;
  }

  /**
   * Writes the taken points under the state matrix into out from index at (only their box when
   * there is no out; at the identity that box is the box of the points as they are), and tracks
   * their box, grown on every side by the given width (a line's) when there is one.
   */
  protected place_points(out: Float64Array | null, at: number, grow: number | null): void {
    const t = this.taken;
    const n = t.count;
    if (!n) return;
    const points = t.points;
    const xy = t.xy;
    const e = this.state.matrix.elements;
    const a = e[0]!;
    const b = e[1]!;
    const c = e[3]!;
    const d = e[4]!;
    const tx = e[6]!;
    const ty = e[7]!;
    const identity = a === 1 && b === 0 && c === 0 && d === 1 && tx === 0 && ty === 0;
    let x1 = Infinity;
    let y1 = Infinity;
    let x2 = -Infinity;
    let y2 = -Infinity;
    let o = at;
    for (let i = 0; i < n; i++) {
      let px: number;
      let py: number;
      if (points) {
        const p = points[i]!;
        px = p.x;
        py = p.y;
      } else {
        px = xy![2 * i]!;
        py = xy![2 * i + 1]!;
      }
      const qx = identity ? px : px * a + py * c + tx;
      const qy = identity ? py : px * b + py * d + ty;
      if (out) {
        out[o++] = qx;
        out[o++] = qy;
      }
      if (qx < x1) x1 = qx;
      if (qy < y1) y1 = qy;
      if (qx > x2) x2 = qx;
      if (qy > y2) y2 = qy;
    }
    this.add_corners(x1, y1, x2, y2, grow);
  }

  /**
   * Room for n coordinates of one prepared shape. A renderer that uses a prepared shape at once may
   * hand out the same buffer every time.
   */
  protected coords_buffer(n: number): Coords {
    return new Float64Array(n);
  }

  /** The line as it is drawn: points under the state matrix, width and colour resolved. */
  protected prep_line(a: Polyline | Vec2[] | Coords, width?: number, color?: ShapeColor): Polyline {
    this.take_line(a, width, color);
    const t = this.taken;
    const out = this.coords_buffer(2 * t.count);
    this.place_points(out, 0, t.width);
    return new Polyline(out, t.width, t.color);
  }

  /** The polygon as it is drawn: points under the state matrix, colour resolved. */
  protected prep_polygon(a: Polygon | Vec2[] | Coords, color?: ShapeColor): Polygon {
    this.take_polygon(a, color);
    const t = this.taken;
    const out = this.coords_buffer(2 * t.count);
    this.place_points(out, 0, null);
    return new Polygon(out, t.color);
  }

  abstract circle(a: Circle | Vec2, radius?: number, color?: ShapeColor): void;
  /** A polyline given whole, as vectors or as flat coordinates x0, y0, x1, y1, ... */
  abstract line(a: Polyline | Vec2[] | Coords, width?: number, color?: ShapeColor): void;
  /**
   * A polyline through the points and back to the first: what `line` draws given the points and the
   * first point again, without making that list (a zone fill's outline runs to hundreds of thousands
   * of points).
   */
  closed_line(points: readonly Vec2[], width?: number, color?: ShapeColor): void {
    const closed = points.slice();
    if (points.length) closed.push(points[0]!);
    this.line(closed, width, color);
  }

  /** A polygon given whole, as vectors or as flat coordinates x0, y0, x1, y1, ... */
  abstract polygon(a: Polygon | Vec2[] | Coords, color?: ShapeColor): void;

  arc(a: Arc | Vec2, radius?: number, start?: Angle, end?: Angle, width?: number, color?: ShapeColor): void {
    this.line(this.arc_to_line(a, radius, start, end, width, color));
  }

  /** True when a colour would be drawn (not missing and not transparent black). */
  static is_drawable(c: ShapeColor): c is Color {
    return usable(c);
  }
}

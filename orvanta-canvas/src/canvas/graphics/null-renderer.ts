// Renderers without a canvas: the null renderer measures, the recording renderer also keeps its layers.

import { type Matrix3, Vec2 } from '../base/math';
import { Circle, type Coords, Polygon, Polyline, type Shape, type ShapeColor } from './shapes';
import { RenderLayer, Renderer } from './renderer';

const CIRCLE = 0;
const POLYLINE = 1;
const POLYGON = 2;
const OTHER = 3;
// a long list of point vectors drawn closed at the identity, kept as it is with its width
const CLOSED = 4;
// numbers per shape in a layer's table of shapes
const META = 6;

// coordinates are kept in buffers of growing size up to this many numbers; a longer shape gets its own
const FIRST_CHUNK = 256;
const LAST_CHUNK = 1 << 16;
// a longer list of point vectors drawn at the identity (a zone's fill, which its document holds
// anyway) is kept as it is rather than copied
const KEEP_WHOLE = 1024;

/**
 * A layer of prepared shapes. They are kept as numbers (kind, width, where the coordinates are, and
 * flat coordinate buffers) rather than as an object per shape and per point; `shapes` gives them as
 * shape objects, made when asked for.
 */
export class NullRenderLayer extends RenderLayer {
  // per shape: kind, colour (an index into the palette), chunk, start and count of its numbers, width
  #meta = new Float64Array(0);
  #size = 0;
  #palette: ShapeColor[] = [];
  #palette_index = new Map<ShapeColor, number>();
  #last_color: ShapeColor | null = null;
  #last_index = -1;
  #others: Shape[] = [];
  #closed: { points: readonly Vec2[]; width: number }[] = [];
  // circles: centre x, centre y, radius; polylines and polygons: x0, y0, x1, y1, ...
  #chunks: Float64Array[] = [];
  #buffer = new Float64Array(0);
  #used = 0;
  #shapes: Shape[] | null = null;

  clear(): void {
    this.#meta = new Float64Array(0);
    this.#size = 0;
    this.#palette = [];
    this.#palette_index = new Map();
    this.#last_color = null;
    this.#last_index = -1;
    this.#others = [];
    this.#closed = [];
    this.#chunks = [];
    this.#buffer = new Float64Array(0);
    this.#used = 0;
    this.#shapes = null;
  }

  render(_camera: Matrix3, _depth: number, _global_alpha = 1): void {}

  dispose(): void {
    this.clear();
  }

  /** How many shapes the layer holds. */
  get size(): number {
    return this.#size;
  }

  /** The colour of each shape in order. */
  get colors(): ShapeColor[] {
    const out = new Array<ShapeColor>(this.#size);
    for (let i = 0; i < out.length; i++) out[i] = this.#palette[this.#meta[META * i + 1]!];
    return out;
  }

  /** The shapes in the order they were added (new shape objects once per change of the layer). */
  get shapes(): Shape[] {
    if (this.#shapes) return this.#shapes;
    const out = new Array<Shape>(this.#size);
    const m = this.#meta;
    let other = 0;
    let closed = 0;
    for (let i = 0; i < out.length; i++) {
      const o = META * i;
      const kind = m[o]!;
      if (kind === OTHER) {
        out[i] = this.#others[other++]!;
        continue;
      }
      const color = this.#palette[m[o + 1]!];
      if (kind === CLOSED) {
        const c = this.#closed[closed++]!;
        out[i] = new Polyline([...c.points, c.points[0]!], c.width, color);
        continue;
      }
      const xy = this.#chunks[m[o + 2]!]!;
      const start = m[o + 3]!;
      if (kind === CIRCLE) out[i] = new Circle(new Vec2(xy[start]!, xy[start + 1]!), xy[start + 2]!, color);
      else {
        const coords = xy.slice(start, start + 2 * m[o + 4]!);
        out[i] = kind === POLYLINE ? new Polyline(coords, m[o + 5]!, color) : new Polygon(coords, color);
      }
    }
    this.#shapes = out;
    return out;
  }

  /** The buffer that the last `begin` made room in. */
  get buffer(): Float64Array {
    return this.#buffer;
  }

  #color_index(c: ShapeColor): number {
    if (c === this.#last_color) return this.#last_index;
    let i = this.#palette_index.get(c);
    if (i === undefined) {
      i = this.#palette.length;
      this.#palette.push(c);
      this.#palette_index.set(c, i);
    }
    this.#last_color = c;
    this.#last_index = i;
    return i;
  }

  #entry(kind: number, color: ShapeColor): number {
    this.#shapes = null;
    let m = this.#meta;
    const o = META * this.#size;
    if (o + META > m.length) {
      const grown = new Float64Array(Math.max(META * 64, 2 * m.length));
      grown.set(m);
      this.#meta = m = grown;
    }
    this.#size++;
    m[o] = kind;
    m[o + 1] = this.#color_index(color);
    return o;
  }

  /** Adds a shape whose n numbers the caller writes into `buffer` from the index returned. */
  begin(kind: number, n: number, width: number, color: ShapeColor): number {
    if (this.#used + n > this.#buffer.length) {
      const size = Math.max(n, Math.min(LAST_CHUNK, Math.max(FIRST_CHUNK, 2 * this.#buffer.length)));
      this.#buffer = new Float64Array(size);
      this.#chunks.push(this.#buffer);
      this.#used = 0;
    }
    const at = this.#used;
    this.#used = at + n;
    const o = this.#entry(kind, color);
    const m = this.#meta;
    m[o + 2] = this.#chunks.length - 1;
    m[o + 3] = at;
    m[o + 4] = kind === CIRCLE ? 1 : n >> 1;
    m[o + 5] = width;
    return at;
  }

  /** Adds a polyline through the points and back to the first, keeping the list as it is. */
  add_closed(points: readonly Vec2[], width: number, color: ShapeColor): void {
    this.#entry(CLOSED, color);
    this.#closed.push({ points, width });
  }

  add(s: Shape): void {
    if (s instanceof Circle) {
      const at = this.begin(CIRCLE, 3, 0, s.color);
      const xy = this.#buffer;
      xy[at] = s.center.x;
      xy[at + 1] = s.center.y;
      xy[at + 2] = s.radius;
    } else if ((s instanceof Polyline || s instanceof Polygon) && !(s.point_list && s.point_count > KEEP_WHOLE)) {
      const c = s.coords;
      const at = this.begin(s instanceof Polyline ? POLYLINE : POLYGON, c.length,
        s instanceof Polyline ? s.width : 0, s.color);
      this.#buffer.set(c, at);
    } else {
      this.#entry(OTHER, s.color);
      this.#others.push(s);
    }
  }
}

export class NullRenderer extends Renderer {
  #active: NullRenderLayer | null = null;

  constructor() {
    super(null);
  }

  async setup(): Promise<void> {}
  dispose(): void {}
  override update_canvas_size(): void {}
  clear_canvas(): void {}

  start_layer(name: string): void {
    this.#active = new NullRenderLayer(this, name);
  }

  end_layer(): RenderLayer {
    const l = this.#active;
    if (!l) throw new Error('No active layer');
    this.#active = null;
    return l;
  }

  get layers(): Iterable<RenderLayer> {
    return [];
  }

  remove_layer(_layer: RenderLayer): void {}

  protected record(s: Shape): void {
    this.#active?.add(s);
  }

  // Shapes are prepared straight into the active layer's buffers: no shape or point objects are made.

  circle(a: Circle | Vec2, radius?: number, color?: ShapeColor): void {
    this.take_circle(a, radius, color);
    this.place_circle();
    const l = this.#active;
    if (!l) return;
    const t = this.taken;
    const at = l.begin(CIRCLE, 3, 0, t.color);
    const xy = l.buffer;
    xy[at] = t.x;
    xy[at + 1] = t.y;
    xy[at + 2] = t.radius;
  }

  line(a: Polyline | Vec2[] | Coords, width?: number, color?: ShapeColor): void {
    const l = this.#active;
    if (!l) {
      this.prep_line(a, width, color);
      return;
    }
    this.take_line(a, width, color);
    const t = this.taken;
    if (t.points && t.count > KEEP_WHOLE && this.at_identity) {
      this.place_points(null, 0, t.width);
      l.add(new Polyline(t.points as Vec2[], t.width, t.color));
      return;
    }
    const at = l.begin(POLYLINE, 2 * t.count, t.width, t.color);
    this.place_points(l.buffer, at, t.width);
  }

  override closed_line(points: readonly Vec2[], width?: number, color?: ShapeColor): void {
    const l = this.#active;
    if (!l || points.length <= KEEP_WHOLE || !this.at_identity) {
      super.closed_line(points, width, color);
      return;
    }
    this.take_line(points as Vec2[], width, color);
    const t = this.taken;
    // the closing point is the first, so the tracked box is the points' own
    this.place_points(null, 0, t.width);
    l.add_closed(points, t.width, t.color);
  }

  polygon(a: Polygon | Vec2[] | Coords, color?: ShapeColor): void {
    const l = this.#active;
    if (!l) {
      this.prep_polygon(a, color);
      return;
    }
    this.take_polygon(a, color);
    const t = this.taken;
    if (t.points && t.count > KEEP_WHOLE && this.at_identity) {
      this.place_points(null, 0, null);
      l.add(new Polygon(t.points as Vec2[], t.color));
      return;
    }
    const at = l.begin(POLYGON, 2 * t.count, 0, t.color);
    this.place_points(l.buffer, at, null);
  }
}

/** A null renderer that keeps every finished layer, for tests and measurements. */
export class RecordingRenderer extends NullRenderer {
  #layers: NullRenderLayer[] = [];

  override end_layer(): RenderLayer {
    const l = super.end_layer() as NullRenderLayer;
    this.#layers.push(l);
    return l;
  }

  override get layers(): Iterable<NullRenderLayer> {
    return this.#layers;
  }

  override remove_layer(layer: RenderLayer): void {
    const i = this.#layers.indexOf(layer as NullRenderLayer);
    if (i >= 0) this.#layers.splice(i, 1);
  }

  /** Shapes per layer name, drawn ones only (a colour that is not transparent black). */
  counts(): Map<string, number> {
    const m = new Map<string, number>();
    for (const l of this.#layers) {
      let n = 0;
      for (const c of l.colors) if (Renderer.is_drawable(c)) n++;
      m.set(l.name, (m.get(l.name) ?? 0) + n);
    }
    return m;
  }
}

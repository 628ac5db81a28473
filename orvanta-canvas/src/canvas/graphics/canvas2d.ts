/// <reference lib="dom" />
// The Canvas 2D renderer: each layer keeps prepared paths and replays them under a camera matrix.

import type { Matrix3, Vec2 } from '../base/math';
import type { Color } from '../base/color';
import { Circle, type Coords, Polygon, Polyline, type ShapeColor } from './shapes';
import { RenderLayer, Renderer } from './renderer';

// The CSS text of each colour, kept with the components it was made from: painters hand the same few
// colour objects over for every shape of a layer.
const css_texts = new WeakMap<Color, { r: number; g: number; b: number; a: number; text: string }>();

function css(c: Color): string {
  const k = css_texts.get(c);
  if (k && k.r === c.r && k.g === c.g && k.b === c.b && k.a === c.a) return k.text;
  const text = c.to_css();
  css_texts.set(c, { r: c.r, g: c.g, b: c.b, a: c.a, text });
  return text;
}

export interface DrawCommand {
  path: Path2D;
  fill: string | null;
  stroke: string | null;
  stroke_width: number;
}

export class Canvas2dRenderLayer extends RenderLayer {
  commands: DrawCommand[] = [];

  constructor(public override readonly renderer: Canvas2DRenderer, name: string) {
    super(renderer, name);
  }

  clear(): void {
    this.commands = [];
  }

  dispose(): void {
    this.clear();
  }

  render(camera: Matrix3, _depth: number, global_alpha = 1): void {
    const ctx = this.renderer.ctx2d;
    if (!ctx) throw new Error('No CanvasRenderingContext2D!');
    ctx.save();
    try {
      ctx.globalCompositeOperation = this.composite_operation;
      ctx.globalAlpha = global_alpha;
      const e = camera.elements;
      const t = ctx.getTransform().multiply(new DOMMatrix([e[0]!, e[1]!, e[3]!, e[4]!, e[6]!, e[7]!]));
      ctx.setTransform(t);
      // a stroke of width 0 (which the canvas would ignore, keeping the width in force) is drawn as
      // the thinnest visible line, one device pixel wide, as KiCad's own canvas draws it
      const hairline = 1 / (Math.sqrt(Math.abs(t.a * t.d - t.b * t.c)) || 1);
      // the style of each command, set only where it differs from the one in force: a layer's
      // commands mostly share one colour
      let fill: string | null = null;
      let stroke: string | null = null;
      let width = NaN;
      for (const c of this.commands) {
        if (c.fill) {
          if (c.fill !== fill) ctx.fillStyle = fill = c.fill;
          ctx.fill(c.path);
        }
        if (c.stroke) {
          if (c.stroke !== stroke) ctx.strokeStyle = stroke = c.stroke;
          if (c.stroke_width !== width) {
            width = c.stroke_width;
            ctx.lineWidth = width > 0 ? width : hairline;
          }
          ctx.stroke(c.path);
        }
      }
    } finally {
      ctx.globalCompositeOperation = 'source-over';
      ctx.globalAlpha = 1;
      ctx.restore();
    }
  }
}

export class Canvas2DRenderer extends Renderer {
  #layers: Canvas2dRenderLayer[] = [];
  #active: Canvas2dRenderLayer | null = null;
  ctx2d: CanvasRenderingContext2D | null = null;

  constructor(canvas: HTMLCanvasElement) {
    super(canvas);
  }

  async setup(): Promise<void> {
    const ctx = this.canvas!.getContext('2d', { alpha: false, desynchronized: true });
    if (!ctx) throw new Error('Unable to create Canvas2d context');
    this.ctx2d = ctx;
    this.update_canvas_size();
  }

  dispose(): void {
    this.ctx2d = null;
    for (const l of this.#layers) l.dispose();
  }

  clear_canvas(): void {
    this.update_canvas_size();
    const ctx = this.ctx2d;
    if (!ctx) return;
    const dpr = globalThis.devicePixelRatio ?? 1;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.scale(dpr, dpr);
    ctx.fillStyle = this.background_color.to_css();
    ctx.fillRect(0, 0, this.canvas!.width, this.canvas!.height);
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
  }

  start_layer(name: string): void {
    this.#active = new Canvas2dRenderLayer(this, name);
  }

  end_layer(): RenderLayer {
    const l = this.#active;
    if (!l) throw new Error('No active layer');
    this.#active = null;
    this.#layers.push(l);
    return l;
  }

  get layers(): Iterable<Canvas2dRenderLayer> {
    return this.#layers;
  }

  remove_layer(layer: RenderLayer): void {
    const i = this.#layers.indexOf(layer as Canvas2dRenderLayer);
    if (i >= 0) this.#layers.splice(i, 1);
  }

  // prepared coordinates are turned into a path at once, so one buffer serves every shape
  #scratch = new Float64Array(256);

  protected override coords_buffer(n: number): Coords {
    if (n > this.#scratch.length) this.#scratch = new Float64Array(Math.max(n, 2 * this.#scratch.length));
    return this.#scratch;
  }

  circle(a: Circle | Vec2, radius?: number, color?: ShapeColor): void {
    this.take_circle(a, radius, color);
    this.place_circle();
    const t = this.taken;
    if (!Renderer.is_drawable(t.color)) return;
    const path = new Path2D();
    path.arc(t.x, t.y, t.radius, 0, Math.PI * 2);
    this.#active?.commands.push({ path, fill: css(t.color), stroke: null, stroke_width: 0 });
  }

  line(a: Polyline | Vec2[] | Coords, width?: number, color?: ShapeColor): void {
    this.take_line(a, width, color);
    this.#stroke_taken(false);
  }

  override closed_line(points: readonly Vec2[], width?: number, color?: ShapeColor): void {
    this.take_line(points as Vec2[], width, color);
    // the closing point is the first, so the tracked box is the points' own
    this.#stroke_taken(true);
  }

  /** Records the taken line, back to its first point when closed. */
  #stroke_taken(closed: boolean): void {
    const t = this.taken;
    const n = t.count;
    const xy = this.coords_buffer(2 * n);
    this.place_points(xy, 0, t.width);
    if (!Renderer.is_drawable(t.color) || !n) return;
    const path = new Path2D();
    path.moveTo(xy[0]!, xy[1]!);
    for (let i = 1; i < n; i++) path.lineTo(xy[2 * i]!, xy[2 * i + 1]!);
    if (closed) path.lineTo(xy[0]!, xy[1]!);
    // its own command: a translucent colour darkens where two lines overlap, as each is stroked alone
    this.#active?.commands.push({ path, fill: null, stroke: css(t.color), stroke_width: t.width });
  }

  polygon(a: Polygon | Vec2[] | Coords, color?: ShapeColor): void {
    this.take_polygon(a, color);
    const t = this.taken;
    const n = t.count;
    const xy = this.coords_buffer(2 * n);
    this.place_points(xy, 0, null);
    if (!Renderer.is_drawable(t.color) || !n) return;
    const path = new Path2D();
    path.moveTo(xy[0]!, xy[1]!);
    for (let i = 1; i < n; i++) path.lineTo(xy[2 * i]!, xy[2 * i + 1]!);
    path.closePath();
    this.#active?.commands.push({ path, fill: css(t.color), stroke: null, stroke_width: 0 });
  }
}

/** A Canvas 2D renderer whose bitmap size its creator sets. */
export class FixedSizeCanvas2DRenderer extends Canvas2DRenderer {
  override update_canvas_size(): void {}
}

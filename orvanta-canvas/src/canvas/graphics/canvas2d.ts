/// <reference lib="dom" />
// The Canvas 2D renderer: each layer keeps prepared paths and replays them under a camera matrix.

import type { Matrix3, Vec2 } from '../base/math';
import { Circle, Polygon, Polyline, type ShapeColor } from './shapes';
import { RenderLayer, Renderer } from './renderer';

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
      for (const c of this.commands) {
        ctx.fillStyle = c.fill ?? 'black';
        ctx.strokeStyle = c.stroke ?? 'black';
        ctx.lineWidth = c.stroke_width;
        if (c.fill) ctx.fill(c.path);
        if (c.stroke) ctx.stroke(c.path);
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

  circle(a: Circle | Vec2, radius?: number, color?: ShapeColor): void {
    const c = this.prep_circle(a, radius, color);
    if (!Renderer.is_drawable(c.color)) return;
    const path = new Path2D();
    path.arc(c.center.x, c.center.y, c.radius, 0, Math.PI * 2);
    this.#active?.commands.push({ path, fill: c.color.to_css(), stroke: null, stroke_width: 0 });
  }

  line(a: Polyline | Vec2[], width?: number, color?: ShapeColor): void {
    const l = this.prep_line(a, width, color);
    if (!Renderer.is_drawable(l.color) || !l.points.length) return;
    const path = new Path2D();
    path.moveTo(l.points[0]!.x, l.points[0]!.y);
    for (let i = 1; i < l.points.length; i++) path.lineTo(l.points[i]!.x, l.points[i]!.y);
    // its own command: a translucent colour darkens where two lines overlap, as each is stroked alone
    this.#active?.commands.push({ path, fill: null, stroke: l.color.to_css(), stroke_width: l.width });
  }

  polygon(a: Polygon | Vec2[], color?: ShapeColor): void {
    const p = this.prep_polygon(a, color);
    if (!Renderer.is_drawable(p.color) || !p.points.length) return;
    const path = new Path2D();
    path.moveTo(p.points[0]!.x, p.points[0]!.y);
    for (let i = 1; i < p.points.length; i++) path.lineTo(p.points[i]!.x, p.points[i]!.y);
    path.closePath();
    this.#active?.commands.push({ path, fill: p.color.to_css(), stroke: null, stroke_width: 0 });
  }
}

/** A Canvas 2D renderer whose bitmap size its creator sets. */
export class FixedSizeCanvas2DRenderer extends Canvas2DRenderer {
  override update_canvas_size(): void {}
}

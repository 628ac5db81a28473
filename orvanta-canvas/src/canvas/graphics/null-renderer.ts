// Renderers without a canvas: the null renderer measures, the recording renderer also keeps its layers.

import type { Matrix3, Vec2 } from '../base/math';
import { Circle, Polygon, Polyline, type Shape, type ShapeColor } from './shapes';
import { RenderLayer, Renderer } from './renderer';

export class NullRenderLayer extends RenderLayer {
  shapes: Shape[] = [];
  clear(): void {
    this.shapes = [];
  }
  render(_camera: Matrix3, _depth: number, _global_alpha = 1): void {}
  dispose(): void {
    this.clear();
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
    this.#active?.shapes.push(s);
  }

  circle(a: Circle | Vec2, radius?: number, color?: ShapeColor): void {
    this.record(this.prep_circle(a, radius, color));
  }
  line(a: Polyline | Vec2[], width?: number, color?: ShapeColor): void {
    this.record(this.prep_line(a, width, color));
  }
  polygon(a: Polygon | Vec2[], color?: ShapeColor): void {
    this.record(this.prep_polygon(a, color));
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
      const n = l.shapes.filter((s) => Renderer.is_drawable(s.color)).length;
      m.set(l.name, (m.get(l.name) ?? 0) + n);
    }
    return m;
  }
}

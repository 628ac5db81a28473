// Retained view layers: the items sorted onto each layer, their render layer and the boxes they drew.

import { BBox } from '../../base/math';
import { Color } from '../../base/color';
import type { RenderLayer } from '../../graphics/renderer';

export enum ViewLayerNames {
  overlay = ':Overlay',
  drawing_sheet = ':DrawingSheet',
  grid = ':Grid',
}

export class ViewLayer {
  #visible: boolean | (() => boolean);
  color = Color.white;
  items: unknown[] = [];
  graphics: RenderLayer | null = null;
  boxes = new Map<unknown, BBox>();

  constructor(
    public layer_set: ViewLayerSet | null,
    public name: string,
    visible: boolean | (() => boolean) = true,
    color?: Color,
  ) {
    this.#visible = visible;
    if (color) this.color = color;
  }

  get visible(): boolean {
    return typeof this.#visible === 'function' ? this.#visible() : this.#visible;
  }

  set visible(v: boolean | (() => boolean)) {
    this.#visible = v;
  }

  get bbox(): BBox {
    return BBox.combine(this.boxes.values(), this);
  }

  clear(): void {
    this.graphics?.dispose();
    this.graphics = null;
    this.items = [];
    this.boxes.clear();
  }
}

export class ViewLayerSet {
  #layers: ViewLayer[] = [];
  #by_name = new Map<string, ViewLayer>();
  #overlay: ViewLayer;

  constructor() {
    this.#overlay = new ViewLayer(this, ViewLayerNames.overlay, true, Color.white);
  }

  get overlay(): ViewLayer {
    return this.#overlay;
  }

  /** Adds layers front to back. */
  add(...layers: ViewLayer[]): void {
    for (const l of layers) {
      l.layer_set = this;
      this.#layers.push(l);
      this.#by_name.set(l.name, l);
    }
  }

  /** Back to front, then the overlay. */
  *in_display_order(): IterableIterator<ViewLayer> {
    for (let i = this.#layers.length - 1; i >= 0; i--) yield this.#layers[i]!;
    yield this.#overlay;
  }

  in_order(): readonly ViewLayer[] {
    return this.#layers;
  }

  by_name(name: string): ViewLayer | undefined {
    return this.#by_name.get(name);
  }

  dispose(): void {
    this.#overlay.clear();
    for (const l of this.#layers) l.clear();
    this.#layers = [];
    this.#by_name.clear();
  }
}

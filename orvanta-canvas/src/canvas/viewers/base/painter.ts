// The document painter sorts a document's items onto view layers and paints each layer once.

import { Logger } from '../../base/log';
import type { Renderer } from '../../graphics/renderer';
import type { ViewLayer, ViewLayerSet } from './view-layers';

export const project_log = new Logger('canvas:project');

/** A document whose top-level items are offered as a method or as a property. */
export type PaintableDocument = { items(): Iterable<unknown> } | { readonly items: Iterable<unknown> };

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type ItemClass = abstract new (...args: any[]) => unknown;

export abstract class ItemPainter<Theme = any> {
  abstract readonly classes: readonly ItemClass[];

  constructor(
    public view_painter: DocumentPainter<Theme>,
    public gfx: Renderer,
  ) {}

  get theme(): Theme {
    return this.view_painter.theme;
  }

  abstract layers_for(item: unknown): string[];
  abstract paint(layer: ViewLayer, item: unknown, ...rest: unknown[]): void;
}

export class DocumentPainter<Theme = any> {
  #painters = new Map<ItemClass, ItemPainter<Theme>>();

  constructor(
    public gfx: Renderer,
    public layers: ViewLayerSet,
    public theme: Theme,
  ) {}

  set painter_list(painters: ItemPainter<Theme>[]) {
    for (const p of painters) for (const c of p.classes) this.#painters.set(c, p);
  }

  get painters(): ReadonlyMap<ItemClass, ItemPainter<Theme>> {
    return this.#painters;
  }

  painter_for(item: unknown): ItemPainter<Theme> | undefined {
    if (item === null || typeof item !== 'object') return undefined;
    return this.#painters.get((item as object).constructor as ItemClass);
  }

  layers_for(item: unknown): string[] {
    return this.painter_for(item)?.layers_for(item) ?? [];
  }

  paint(document: PaintableDocument): void {
    project_log.debug('Painting');
    project_log.debug('Sorting paintable items into layers');
    const items = typeof document.items === 'function' ? document.items() : document.items;
    for (const item of items) {
      const painter = this.painter_for(item);
      if (!painter) {
        project_log.warn(`No painter found for ${(item as object)?.constructor?.name}`);
        continue;
      }
      for (const name of painter.layers_for(item)) this.layers.by_name(name)?.items.push(item);
    }
    for (const layer of this.layers.in_display_order()) {
      project_log.debug(`Painting layer ${layer.name} with ${layer.items.length} items`);
      this.paint_layer(layer);
    }
    project_log.debug('Painting complete');
  }

  paint_layer(layer: ViewLayer): void {
    const boxes = new Map<unknown, ReturnType<Renderer['end_bbox']>>();
    this.gfx.start_layer(layer.name);
    for (const item of layer.items) {
      this.gfx.start_bbox();
      this.paint_item(layer, item);
      boxes.set(item, this.gfx.end_bbox(item));
    }
    layer.graphics = this.gfx.end_layer();
    layer.boxes = boxes;
  }

  paint_item(layer: ViewLayer, item: unknown, ...rest: unknown[]): void {
    const painter = this.painter_for(item);
    if (!painter) return;
    if (rest.length) painter.paint(layer, item, ...rest);
    else painter.paint(layer, item);
  }
}

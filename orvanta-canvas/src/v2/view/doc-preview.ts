/// <reference lib="dom" />
// The interactive document preview: one board or schematic drawn on a fixed-size canvas, with drag to pan,
// wheel to zoom about the pointer and double-click to fit. The renderer and the painted view layers live
// between frames, so pan, zoom and hidden layers only replay the retained graphics under a new camera.

import { Color } from '../../canvas/base/color';
import { BBox, Camera2, Vec2 } from '../../canvas/base/math';
import { FixedSizeCanvas2DRenderer } from '../../canvas/graphics/canvas2d';
import { FrameScheduler } from '../../canvas/graphics/frames';
import type { Renderer } from '../../canvas/graphics/renderer';
import type { KicadPCB } from '../../canvas/kicad/board';
import type { KicadSch } from '../../canvas/kicad/schematic';
import type { BoardTheme } from '../../canvas/themes/kicad-default';
import type { ViewLayerSet } from '../../canvas/viewers/base/view-layers';
import { LayerSet as BoardLayerSet } from '../../canvas/viewers/board/layers';
import { BoardPainter } from '../../canvas/viewers/board/painter';
import { LayerSet as SchematicLayerSet } from '../../canvas/viewers/schematic/layers';
import { SchematicPainter } from '../../canvas/viewers/schematic/painter';
import { defaultBoardRenderSettings, defaultSchRenderSettings } from './render-settings';

/** Margin on every side of the framed content, as a share of the content's larger side. */
export const FRAME_MARGIN_RATIO = 0.08;
/** Framed when there is no content of positive width and height (millimetres). */
export const FALLBACK_FRAME = new BBox(-5, -5, 10, 10);
/** Zoom limits as multiples of the fit zoom. */
export const ZOOM_OUT_LIMIT = 0.05;
export const ZOOM_IN_LIMIT = 200;

export interface DocPreview {
  readonly canvas: HTMLCanvasElement;
  setDoc(doc: unknown): Promise<void>;
  setHiddenLayers(names: ReadonlySet<string>): void;
  zoomToFit(): void;
  dispose(): void;
}

/** What differs between the board and the schematic flavour. */
export interface PreviewPipeline {
  background: Color;
  paint(gfx: Renderer, doc: unknown): ViewLayerSet;
}

// ---- camera arithmetic ----------------------------------------------------

/** The box to frame: the content grown by the margin, or the fallback frame without content. */
export function frameBBoxFor(content: BBox | null | undefined): BBox {
  if (!content || !(content.w > 0) || !(content.h > 0)) return FALLBACK_FRAME.copy();
  const m = Math.max(content.w, content.h) * FRAME_MARGIN_RATIO;
  return new BBox(content.x - m, content.y - m, content.w + 2 * m, content.h + 2 * m);
}

/** The multiplicative zoom of one wheel event; a movement upwards (negative deltaY) zooms in. */
export function wheelZoomFactor(deltaY: number, deltaMode = 0): number {
  const pixels = deltaMode === 1 ? deltaY * 16 : deltaY;
  return Math.exp(-pixels * 0.0015);
}

/** Zooms by factor about a screen point, within the limits around the fit zoom. */
export function zoomAt(camera: Camera2, screen: Vec2, factor: number, fitZoom: number): void {
  const target = Math.min(Math.max(camera.zoom * factor, fitZoom * ZOOM_OUT_LIMIT), fitZoom * ZOOM_IN_LIMIT);
  if (target === camera.zoom) return;
  const before = camera.screen_to_world(screen);
  camera.zoom = target;
  const after = camera.screen_to_world(screen);
  camera.center = camera.center.add(before.sub(after));
}

/** Pans so that the world point under from lands under to. */
export function panBy(camera: Camera2, from: Vec2, to: Vec2): void {
  const a = camera.screen_to_world(from);
  const b = camera.screen_to_world(to);
  camera.center = camera.center.add(a.sub(b));
}

// ---- footprint layers to view layers ---------------------------------------

/** The view layers that carry a footprint layer's pixels. */
export function viewLayersFor(layer: string): string[] {
  if (layer === 'F.Cu') return [':Pads:Front', ':Pads:Front:NetName'];
  if (layer === 'B.Cu') return [':Pads:Back', ':Pads:Back:NetName'];
  return [layer];
}

export function hiddenViewLayers(layers: Iterable<string>): Set<string> {
  const out = new Set<string>();
  for (const l of layers) for (const v of viewLayersFor(l)) out.add(v);
  return out;
}

/** A footprint layer's colour in a board theme, or null when the theme has none. */
export function swatchColorFor(layer: string, theme: BoardTheme): Color | null {
  if (layer === 'F.Cu') return theme.copper['f'] ?? null;
  if (layer === 'B.Cu') return theme.copper['b'] ?? null;
  const key = layer.replace('.', '_').toLowerCase();
  if (!Object.prototype.hasOwnProperty.call(theme, key)) return null;
  const c = (theme as unknown as Record<string, unknown>)[key];
  return c instanceof Color ? c : null;
}

// ---- the preview ------------------------------------------------------------

const boardPipeline = (): PreviewPipeline => {
  const settings = defaultBoardRenderSettings();
  return {
    background: settings.theme.background,
    paint(gfx, doc) {
      const board = doc as KicadPCB;
      const layers = new BoardLayerSet(board, settings.theme);
      new BoardPainter(gfx, layers, settings.theme).paint(board);
      return layers;
    },
  };
};

const schematicPipeline = (): PreviewPipeline => {
  const settings = defaultSchRenderSettings();
  return {
    background: settings.theme.background,
    paint(gfx, doc) {
      const layers = new SchematicLayerSet(settings.theme);
      gfx.state.stroke_width = settings.default_line_width;
      new SchematicPainter(gfx, layers, settings.theme).paint(doc as KicadSch);
      return layers;
    },
  };
};

export function createFootprintPreview(width: number, height: number): DocPreview {
  return createDocPreview(width, height, boardPipeline());
}

export function createSchematicPreview(width: number, height: number): DocPreview {
  return createDocPreview(width, height, schematicPipeline());
}

export function createDocPreview(width: number, height: number, pipeline: PreviewPipeline): DocPreview {
  const canvas = document.createElement('canvas');
  canvas.className = 'ov-fp-preview';
  const dpr = globalThis.devicePixelRatio || 1;
  canvas.width = Math.max(1, Math.round(width * dpr));
  canvas.height = Math.max(1, Math.round(height * dpr));
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
  canvas.style.touchAction = 'none';
  canvas.style.cursor = 'grab';

  const camera = new Camera2(new Vec2(width, height), new Vec2(0, 0), 1);
  let renderer: FixedSizeCanvas2DRenderer | null = null;
  let layers: ViewLayerSet | null = null;
  let hidden: ReadonlySet<string> = new Set();
  let fitZoom = 1;
  let framed = false;
  let disposed = false;
  let sequence = 0;

  const draw = () => {
    if (!renderer || !layers) return;
    renderer.clear_canvas();
    const matrix = camera.matrix;
    for (const layer of layers.in_display_order()) {
      if (hidden.has(layer.name)) continue;
      if (layer.visible && layer.graphics) layer.graphics.render(matrix, 0, 1);
    }
  };
  // wheel and pointer events come in bursts: the camera follows each one, the canvas is drawn once a frame
  const frames = new FrameScheduler(draw);

  const zoomToFit = () => {
    if (!layers) return;
    const boxes: BBox[] = [];
    for (const layer of layers.in_display_order()) {
      const b = layer.bbox;
      if (b.w > 0 && b.h > 0) boxes.push(b);
    }
    const content = boxes.length ? BBox.combine(boxes) : null;
    camera.bbox = frameBBoxFor(content);
    fitZoom = camera.zoom;
    draw();
  };

  const freeDrawing = () => {
    layers?.dispose();
    layers = null;
    renderer?.dispose();
    renderer = null;
  };

  const setDoc = async (doc: unknown) => {
    const mine = ++sequence;
    const next = new FixedSizeCanvas2DRenderer(canvas);
    await next.setup();
    if (disposed || mine !== sequence) {
      next.dispose();
      return;
    }
    // The old drawing goes as soon as the new renderer is ready; a superseded call never got here.
    freeDrawing();
    renderer = next;
    next.background_color = pipeline.background;
    layers = pipeline.paint(next, doc);
    if (!framed) {
      framed = true;
      zoomToFit();
    } else {
      draw();
    }
  };

  const pointer = (e: { clientX: number; clientY: number }) => {
    const r = canvas.getBoundingClientRect();
    return new Vec2(e.clientX - r.left, e.clientY - r.top);
  };

  canvas.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      zoomAt(camera, pointer(e), wheelZoomFactor(e.deltaY, e.deltaMode), fitZoom);
      frames.request_frame();
    },
    { passive: false },
  );

  let dragFrom: Vec2 | null = null;
  canvas.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 && e.button !== 1) return;
    e.preventDefault();
    try {
      canvas.setPointerCapture(e.pointerId);
    } catch {
      // a synthetic event has no pointer to capture; the drag works without
    }
    dragFrom = pointer(e);
    canvas.style.cursor = 'grabbing';
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!dragFrom) return;
    const to = pointer(e);
    panBy(camera, dragFrom, to);
    dragFrom = to;
    frames.request_frame();
  });
  const endDrag = (e: PointerEvent) => {
    if (!dragFrom) return;
    if (canvas.hasPointerCapture?.(e.pointerId)) canvas.releasePointerCapture(e.pointerId);
    dragFrom = null;
    canvas.style.cursor = 'grab';
  };
  canvas.addEventListener('pointerup', endDrag);
  canvas.addEventListener('pointercancel', endDrag);
  canvas.addEventListener('dblclick', (e) => {
    e.preventDefault();
    zoomToFit();
  });

  return {
    canvas,
    setDoc,
    setHiddenLayers(names) {
      hidden = new Set(names);
      draw();
    },
    zoomToFit,
    dispose() {
      disposed = true;
      freeDrawing();
    },
  };
}

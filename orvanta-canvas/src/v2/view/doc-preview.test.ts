import { afterEach, describe, expect, it, vi } from 'vitest';
import { Color } from '../../canvas/base/color';
import { BBox, Camera2, Vec2 } from '../../canvas/base/math';
import theme from '../../canvas/themes/kicad-default';
import { ViewLayerSet } from '../../canvas/viewers/base/view-layers';
import {
  createDocPreview, frameBBoxFor, hiddenViewLayers, panBy, swatchColorFor, wheelZoomFactor, zoomAt,
} from './doc-preview';

const camera = () => new Camera2(new Vec2(400, 300), new Vec2(3, -2), 10);

describe('camera arithmetic', () => {
  it('frames content with an 8 % margin of its larger side, and empty content with the fallback', () => {
    const f = frameBBoxFor(new BBox(0, 0, 20, 10));
    expect([f.x, f.y, f.w, f.h].map((v) => +v.toFixed(9))).toEqual([-1.6, -1.6, 23.2, 13.2]);
    const cam = new Camera2(new Vec2(400, 300));
    cam.bbox = f;
    expect(cam.zoom).toBeCloseTo(Math.min(400 / 23.2, 300 / 13.2), 12);
    for (const empty of [null, new BBox(0, 0, 0, 0), new BBox(1, 1, 5, 0), new BBox(1, 1, 0, 5)]) {
      const b = frameBBoxFor(empty);
      expect([b.x, b.y, b.w, b.h]).toEqual([-5, -5, 10, 10]);
    }
  });

  it('turns wheel deltas into zoom factors; lines count 16 pixels, pages count as pixels', () => {
    const cases: [number, number, number][] = [
      [100, 0, Math.exp(-0.15)],
      [-100, 0, Math.exp(0.15)],
      [1, 1, Math.exp(-16 * 0.0015)],
      [3, 2, Math.exp(-3 * 0.0015)],
    ];
    for (const [dy, mode, want] of cases) expect(wheelZoomFactor(dy, mode)).toBeCloseTo(want, 12);
    expect(wheelZoomFactor(100)).toBeCloseTo(Math.exp(-0.15), 12);
  });

  it('zooms about the pointer and stops at 0.05 and 200 times the fit zoom', () => {
    const at = new Vec2(320, 40);
    const cam = camera();
    const under = cam.screen_to_world(at);
    zoomAt(cam, at, 1.7, 10);
    expect(cam.zoom).toBeCloseTo(17, 12);
    const still = cam.screen_to_world(at);
    // the camera's matrices are single precision
    expect(still.x).toBeCloseTo(under.x, 4);
    expect(still.y).toBeCloseTo(under.y, 4);
    for (let i = 0; i < 100; i++) zoomAt(cam, at, 0.5, 10);
    expect(cam.zoom).toBeCloseTo(0.5, 12);
    for (let i = 0; i < 100; i++) zoomAt(cam, at, 2, 10);
    expect(cam.zoom).toBeCloseTo(2000, 9);
  });

  it('pans so that the content follows the pointer exactly', () => {
    const cam = camera();
    const from = new Vec2(100, 100);
    const to = new Vec2(160, 70);
    const grabbed = cam.screen_to_world(from);
    panBy(cam, from, to);
    const now = cam.world_to_screen(grabbed);
    expect(now.x).toBeCloseTo(160, 4);
    expect(now.y).toBeCloseTo(70, 4);
    expect(cam.zoom).toBe(10);
  });
});

describe('footprint layers in the preview', () => {
  it('maps copper to the pad layers and other layers to themselves', () => {
    expect([...hiddenViewLayers(['F.Cu', 'B.Cu', 'F.SilkS'])]).toEqual([
      ':Pads:Front', ':Pads:Front:NetName', ':Pads:Back', ':Pads:Back:NetName', 'F.SilkS',
    ]);
  });

  it('finds swatch colours in the board theme, and none for unknown layers', () => {
    const css = (c: Color | null) => c?.to_css() ?? null;
    const cases: [string, Color | null][] = [
      ['F.Cu', theme.board.copper['f']!],
      ['B.Cu', theme.board.copper['b']!],
      ['F.SilkS', theme.board.f_silks],
      ['Dwgs.User', theme.board.dwgs_user],
      ['Edge.Cuts', theme.board.edge_cuts],
      ['User.1', theme.board.user_1],
      ['In1.Cu', null],
      ['copper', null],
      ['<b>', null],
    ];
    for (const [layer, want] of cases) expect(css(swatchColorFor(layer, theme.board)), layer).toBe(css(want));
  });
});

describe('drawing frames', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('draws a burst of wheel and drag events once, in the next animation frame', async () => {
    const handlers = new Map<string, (e: unknown) => void>();
    let clears = 0;
    const ctx = {
      setTransform() {}, scale() {}, fillRect: () => void clears++, lineCap: '', lineJoin: '', fillStyle: '',
    };
    const canvas = {
      style: {}, width: 0, height: 0,
      addEventListener: (type: string, fn: (e: unknown) => void) => void handlers.set(type, fn),
      getContext: () => ctx,
      getBoundingClientRect: () => ({ left: 0, top: 0, width: 400, height: 300 }),
      setPointerCapture() {}, hasPointerCapture: () => false,
    };
    const frames: (() => void)[] = [];
    vi.stubGlobal('document', { createElement: () => canvas });
    vi.stubGlobal('requestAnimationFrame', (cb: () => void) => frames.push(cb));
    const preview = createDocPreview(400, 300, { background: Color.black, paint: () => new ViewLayerSet() });
    await preview.setDoc({});
    const settled = clears;
    expect(settled).toBeGreaterThan(0);
    const ev = { clientX: 100, clientY: 100, deltaY: -10, deltaMode: 0, button: 0, pointerId: 1,
      preventDefault() {} };
    for (let i = 0; i < 10; i++) handlers.get('wheel')!(ev);
    handlers.get('pointerdown')!(ev);
    for (let i = 0; i < 10; i++) handlers.get('pointermove')!({ ...ev, clientX: 100 + i });
    expect(clears).toBe(settled);
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(clears).toBe(settled + 1);
    preview.dispose();
  });
});

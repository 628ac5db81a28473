import { afterEach, describe, expect, it, vi } from 'vitest';
import { Angle, BBox, Matrix3, Vec2 } from '../base/math';
import { Color } from '../base/color';
import { Canvas2DRenderer, type Canvas2dRenderLayer } from './canvas2d';
import { NullRenderLayer, RecordingRenderer } from './null-renderer';
import { FrameScheduler } from './frames';
import { Circle, Polygon, Polyline } from './shapes';
import { RenderStateStack } from './renderer';
import { TextAttributes } from '../kicad/text/font';
import { StrokeFont } from '../kicad/text/stroke-font';
import { StrokePainter } from '../viewers/base/stroke-painter';
import { DocumentPainter, ItemPainter } from '../viewers/base/painter';
import { ViewLayer, ViewLayerSet } from '../viewers/base/view-layers';

describe('renderer shape preparation and box tracking', () => {
  it('grows a line box by its width and transforms points by the state matrix', () => {
    const r = new RecordingRenderer();
    r.start_layer('a');
    r.start_bbox();
    r.line([new Vec2(0, 0), new Vec2(10, 0)], 0.2, Color.white);
    const b = r.end_bbox('item');
    expect([b.x, b.y, b.x2, b.y2]).toEqual([-0.2, -0.2, 10.2, 0.2].map((v) => expect.closeTo(v, 9)));
    expect(b.context).toBe('item');
    r.state.push();
    r.state.multiply(Matrix3.translation(5, 1));
    r.start_bbox();
    r.circle(new Vec2(0, 0), 1, Color.white);
    const c = r.end_bbox(null);
    r.state.pop();
    expect([c.x, c.y, c.w, c.h]).toEqual([4, 0, 2, 2]);
    expect(() => r.end_bbox(null)).toThrow('No current bbox');
  });

  it('tracks but does not count a circle with no usable colour', () => {
    const r = new RecordingRenderer();
    r.state.fill = Color.transparent_black;
    r.start_layer('a');
    r.start_bbox();
    r.circle(new Circle(new Vec2(1, 1), 1, Color.transparent_black));
    expect(r.end_bbox(null).w).toBe(2);
    r.end_layer();
    expect(r.counts().get('a')).toBe(0);
    expect(() => r.end_layer()).toThrow('No active layer');
  });
});

describe('recorded shapes', () => {
  const xy = (s: { points: Vec2[] }) => s.points.map((p) => [p.x, p.y]);

  it('records points given as vectors, as flat coordinates or as a ready shape alike, under the matrix', () => {
    const pts = [new Vec2(0.1, 0.2), new Vec2(1.3, -0.7), new Vec2(2.9, 4.1)];
    const coords = new Float64Array([0.1, 0.2, 1.3, -0.7, 2.9, 4.1]);
    // a zone-sized fill, kept as the vectors it was given
    const long = Array.from({ length: 3000 }, (_, i) => new Vec2(Math.cos(i) * 7, Math.sin(i) * 3));
    const forms: [string, (r: RecordingRenderer) => void][] = [
      ['vectors', (r) => r.line(pts, 0.25, Color.white)],
      ['coordinates', (r) => r.line(coords, 0.25, Color.white)],
      ['polyline', (r) => r.line(new Polyline(coords, 0.25, Color.white))],
    ];
    const recorded = forms.map(([name, draw]) => {
      const r = new RecordingRenderer();
      r.start_layer(name);
      r.state.push();
      r.state.translate(5, -2);
      r.state.rotate(30);
      r.start_bbox();
      draw(r);
      const box = r.end_bbox(null);
      r.state.pop();
      r.start_bbox();
      r.polygon(long, Color.white);
      r.circle(new Vec2(1, 1), 0.5);
      const at_identity = r.end_bbox(null);
      const layer = r.end_layer() as NullRenderLayer;
      return { layer, box: [box.x, box.y, box.w, box.h], at_identity: [at_identity.x, at_identity.w] };
    });
    const m = Matrix3.translation(5, -2).multiply(Matrix3.rotation(Angle.from_degrees(30)));
    const expected = pts.map((p) => m.transform(p)).map((p) => [p.x, p.y]);
    for (const { layer, box, at_identity } of recorded) {
      const [line, fill, disc] = layer.shapes as [Polyline, Polygon, Circle];
      expect(xy(line)).toEqual(expected);
      expect([line.width, line.color]).toEqual([0.25, Color.white]);
      expect(xy(fill)).toEqual(long.map((p) => [p.x, p.y]));
      expect([disc.center.x, disc.center.y, disc.radius]).toEqual([1, 1, 0.5]);
      expect(box).toEqual(recorded[0]!.box);
      expect(at_identity).toEqual(recorded[0]!.at_identity);
      expect(layer.size).toBe(3);
    }
    const xs = expected.map(([x]) => x!);
    expect(recorded[0]!.box[0]).toBe(Math.min(...xs) - 0.25);
  });

  it('draws a closed line as the line through its points and the first again, in either renderer', () => {
    vi.stubGlobal('Path2D', class {
      ops: number[] = [];
      moveTo(x: number, y: number) { this.ops.push(x, y); }
      lineTo(x: number, y: number) { this.ops.push(x, y); }
    });
    const short = [new Vec2(0, 0), new Vec2(4, 0), new Vec2(4, 3)];
    // a zone fill's outline, which the recording renderer keeps as it was given
    const long = Array.from({ length: 3000 }, (_, i) => new Vec2(Math.cos(i) * 7, Math.sin(i) * 3));
    const drawn = (r: RecordingRenderer | Canvas2DRenderer, matrix: boolean, closed: boolean, pts: Vec2[]) => {
      r.start_layer('a');
      if (matrix) r.state.rotate(30);
      r.start_bbox();
      if (closed) r.closed_line(pts, 0.5, Color.white);
      else r.line([...pts, pts[0]!], 0.5, Color.white);
      const b = r.end_bbox(null);
      if (matrix) r.state.rotate(-30);
      const l = r.end_layer();
      const shapes = l instanceof NullRenderLayer
        ? (l.shapes as Polyline[]).map((s) => [...s.coords, s.width])
        : (l as Canvas2dRenderLayer).commands.map((c) => [...(c.path as unknown as { ops: number[] }).ops, c.stroke_width]);
      return { shapes, box: [b.x, b.y, b.w, b.h] };
    };
    for (const pts of [short, long]) {
      for (const matrix of [false, true]) {
        for (const make of [() => new RecordingRenderer(), () => new Canvas2DRenderer({ style: {} } as never)]) {
          expect(drawn(make(), matrix, true, pts)).toEqual(drawn(make(), matrix, false, pts));
        }
      }
    }
    vi.unstubAllGlobals();
    // a list that is not kept whole is copied before the call returns
    const r = new RecordingRenderer();
    r.start_layer('a');
    const pts = short.map((p) => p.copy());
    r.closed_line(pts, 0.5, Color.white);
    pts[0]!.x = 9;
    expect(xy((r.end_layer() as NullRenderLayer).shapes[0] as Polyline)).toEqual([[0, 0], [4, 0], [4, 3], [0, 0]]);
  });

  it('records a text the same as a renderer that takes its strokes as vectors', () => {
    const a = new TextAttributes();
    a.size = new Vec2(12700, 12700);
    a.stroke_width = 1500;
    a.color = Color.white;
    a.angle = Angle.from_degrees(30);
    const strokes: number[][][] = [];
    const by_vectors = { state: { stroke_width: 0 }, line: (p: Vec2[]) => void strokes.push(p.map((q) => [q.x, q.y])) };
    StrokeFont.default().draw(by_vectors, 'Ag~{x}', new Vec2(3000, 4000), a);
    const r = new RecordingRenderer();
    r.start_layer('text');
    r.state.translate(1, 2);
    StrokeFont.default().draw(r, 'Ag~{x}', new Vec2(3000, 4000), a);
    const shapes = (r.end_layer() as NullRenderLayer).shapes as Polyline[];
    const m = Matrix3.translation(1, 2);
    expect(shapes.map((s) => xy(s))).toEqual(strokes.map((s) => s.map(([x, y]) => {
      const q = m.transform(new Vec2(x, y));
      return [q.x, q.y];
    })));
    expect(shapes.length).toBeGreaterThan(3);
  });
});

describe('render state stack', () => {
  it('gives a pushed state its own copy of the matrix, also when an earlier state at that depth was changed', () => {
    const s = new RenderStateStack();
    s.translate(1, 2);
    const shared = Matrix3.scaling(2, 2);
    s.push();
    s.matrix = shared;
    s.fill = Color.white;
    s.pop();
    s.push();
    expect(Array.from(s.matrix.elements)).toEqual([1, 0, 0, 0, 1, 0, 1, 2, 1]);
    expect(s.fill).toEqual(Color.black);
    s.rotate(90);
    s.pop();
    expect(Array.from(shared.elements)).toEqual([2, 0, 0, 0, 2, 0, 0, 0, 1]);
    expect(Array.from(s.matrix.elements)).toEqual([1, 0, 0, 0, 1, 0, 1, 2, 1]);
    s.pop();
    expect(Array.from(s.matrix.elements)).toEqual([1, 0, 0, 0, 1, 0, 1, 2, 1]);
  });
});

describe('dashed strokes', () => {
  it('draws 1.1 dashes with 0.4 gaps, the last dash cut at the segment end', () => {
    const dashes: Vec2[][] = [];
    StrokePainter.line([new Vec2(0, 0), new Vec2(10, 0)], 0.1, { stroke: { type: 'dash' } }, (p) => dashes.push(p));
    expect(dashes).toHaveLength(7);
    expect(dashes[0]![1]!.x - dashes[0]![0]!.x).toBeCloseTo(1.1);
    expect(dashes[1]![0]!.x - dashes[0]![1]!.x).toBeCloseTo(0.4);
    expect(dashes[6]![1]!.x).toBeCloseTo(10);
    expect(dashes[6]![1]!.x - dashes[6]![0]!.x).toBeCloseTo(10 - 6 * 1.5);
  });

  it('draws solid lines whole and unknown types not at all', () => {
    const calls: Vec2[][] = [];
    const pts = [new Vec2(0, 0), new Vec2(1, 0), new Vec2(1, 1)];
    StrokePainter.line(pts, 0.1, { stroke: { type: 'solid' } }, (p) => calls.push(p));
    StrokePainter.line(pts, 0.1, { stroke: { type: 'wavy' } }, (p) => calls.push(p));
    expect(calls).toEqual([pts]);
  });
});

describe('document painter', () => {
  class Thing {}
  class Stray {}
  class ThingPainter extends ItemPainter {
    classes = [Thing];
    layers_for() {
      return ['front', 'missing', 'back'];
    }
    paint(layer: ViewLayer) {
      if (layer.name === 'front') this.gfx.line([new Vec2(0, 0), new Vec2(1, 0)], 0.1, Color.white);
    }
  }

  it('sorts items onto existing layers, paints back to front and keeps empty boxes out of a layer box', () => {
    const r = new RecordingRenderer();
    const set = new ViewLayerSet();
    set.add(new ViewLayer(null, 'front'), new ViewLayer(null, 'back'));
    const p = new DocumentPainter(r, set, {});
    p.painter_list = [new ThingPainter(p, r)];
    const a = new Thing();
    p.paint({ items: () => [a, new Stray()] });
    expect([...r.layers].map((l) => l.name)).toEqual(['back', 'front', ':Overlay']);
    expect(set.by_name('back')!.items).toEqual([a]);
    expect(set.by_name('back')!.boxes.get(a)!.w).toBe(0);
    expect(set.by_name('front')!.bbox.w).toBeCloseTo(1.2);
    expect(set.by_name('back')!.bbox).toEqual(new BBox(0, 0, 0, 0, set.by_name('back')));
  });
});

describe('frame scheduler', () => {
  it('draws once for a burst of requests and lets a test await the frame', async () => {
    let draws = 0;
    const queue: (() => void)[] = [];
    const s = new FrameScheduler(() => draws++, (cb) => queue.push(cb));
    for (let i = 0; i < 20; i++) s.request_frame();
    const frame = s.next_frame();
    expect(queue).toHaveLength(1);
    queue.shift()!();
    await frame;
    expect(draws).toBe(1);
    s.request_frame();
    expect(queue).toHaveLength(1);
  });
});

describe('canvas 2D recording', () => {
  /** Enough of a 2D path to see what each command holds. */
  class FakePath {
    ops: string[] = [];
    moveTo(x: number, y: number) { this.ops.push(`M${x},${y}`); }
    lineTo(x: number, y: number) { this.ops.push(`L${x},${y}`); }
    arc(x: number, y: number, r: number) { this.ops.push(`A${x},${y},${r}`); }
    closePath() { this.ops.push('Z'); }
  }
  afterEach(() => vi.unstubAllGlobals());

  it('records each primitive as a command of its own, also lines of one colour and width', () => {
    vi.stubGlobal('Path2D', FakePath);
    const r = new Canvas2DRenderer({ style: {} } as unknown as HTMLCanvasElement);
    const paste = new Color(0.7, 0.6, 0.6, 0.902);
    r.start_layer('F.Paste');
    r.line([new Vec2(0, 0), new Vec2(1, 0)], 0.2, paste);
    r.line([new Vec2(1, 0), new Vec2(1, 1)], 0.2, paste);
    r.line([new Vec2(0, 0), new Vec2(0, 1)], 0.2, Color.transparent_black); // takes the state's black
    r.polygon([new Vec2(0, 0), new Vec2(1, 0), new Vec2(1, 1)], paste);
    r.circle(new Vec2(0, 0), 1, paste);
    const l = r.end_layer() as Canvas2dRenderLayer;
    const ops = l.commands.map((c) => (c.path as unknown as FakePath).ops.join(' '));
    expect(ops).toEqual(['M0,0 L1,0', 'M1,0 L1,1', 'M0,0 L0,1', 'M0,0 L1,0 L1,1 Z', 'A0,0,1']);
    expect(l.commands.map((c) => [c.fill !== null, c.stroke !== null, c.stroke_width]))
      .toEqual([[false, true, 0.2], [false, true, 0.2], [false, true, 0.2], [true, false, 0], [true, false, 0]]);
  });

  /** A 2D affine matrix as DOMMatrix gives it: (a, b, c, d, e, f). */
  class FakeMatrix {
    constructor(public a = 1, public b = 0, public c = 0, public d = 1, public e = 0, public f = 0) {
      if (Array.isArray(a)) [this.a, this.b, this.c, this.d, this.e, this.f] = a as unknown as [number, number, number, number, number, number];
    }
    multiply(o: FakeMatrix) {
      return new FakeMatrix(this.a * o.a + this.c * o.b, this.b * o.a + this.d * o.b, this.a * o.c + this.c * o.d,
        this.b * o.c + this.d * o.d, this.a * o.e + this.c * o.f + this.e, this.b * o.e + this.d * o.f + this.f);
    }
  }

  it('replays a stroke of width 0 as a line one device pixel wide, not at the width in force', () => {
    vi.stubGlobal('Path2D', FakePath);
    vi.stubGlobal('DOMMatrix', FakeMatrix);
    const r = new Canvas2DRenderer({ style: {} } as unknown as HTMLCanvasElement);
    const red = new Color(1, 0, 0, 1);
    r.start_layer('F.SilkS');
    r.line([new Vec2(0, 0), new Vec2(1, 0)], 1.2, red);
    r.line([new Vec2(0, 0), new Vec2(0, 1)], 0, red);
    r.arc(new Vec2(0, 0), 1, new Angle(0), new Angle(Math.PI), 0, red);
    r.line([new Vec2(0, 0), new Vec2(1, 1)], 0.1, red);
    const l = r.end_layer() as Canvas2dRenderLayer;
    const widths: number[] = [];
    let width = 1;
    // a canvas keeps its line width when given one that is not above 0
    const ctx = {
      save() {}, restore() {}, fill() {},
      get lineWidth() { return width; },
      set lineWidth(w: number) { if (w > 0) width = w; },
      getTransform: () => new FakeMatrix(2, 0, 0, 2, 0, 0), // the device pixel ratio 2
      setTransform() {},
      stroke() { widths.push(width); },
    };
    (r as unknown as { ctx2d: unknown }).ctx2d = ctx;
    // 50 pixels a millimetre, at the device pixel ratio 2: 100 device pixels a millimetre
    l.render(Matrix3.scaling(50, 50), 0);
    expect(widths).toEqual([1.2, 0.01, 0.01, 0.1]);
  });
});


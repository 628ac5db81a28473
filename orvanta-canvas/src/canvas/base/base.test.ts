import { afterEach, describe, expect, it, vi } from 'vitest';
import { Angle, Arc, BBox, Camera2, Matrix3, Vec2, arc_center_from_three_points } from './math';
import { Color } from './color';
import {
  acquireLogCapture,
  clearLogBuffer,
  formatLogArgs,
  recordLog,
  snapshotLog,
  snapshotLogTail,
  LOG_BUFFER_CAPACITY,
} from './log-buffer';
import { Logger, LogLevel } from './log';

const close = (a: number, b: number, eps = 1e-9): boolean => Math.abs(a - b) < eps;

describe('Vec2', () => {
  it.each([
    [[-1, 0], -180],
    [[0, -2], -90],
    [[3, 3], 45],
    [[-3, 3], 135],
    [[0, 0], 0],
    [[2, 0], 0],
    [[0, 5], 90],
    [[-2, -2], -135],
    [[2, -2], -45],
  ] as [[number, number], number][])('kicad_angle of %j is %d', ([x, y], deg) => {
    expect(new Vec2(x, y).kicad_angle.degrees).toBe(deg);
  });

  it('builds from numbers, pairs, records, vectors and zero', () => {
    expect(new Vec2([1, 2])).toEqual(new Vec2(1, 2));
    expect(new Vec2({ x: 3, y: 4 })).toEqual(new Vec2(3, 4));
    expect(new Vec2(new Vec2(5, 6))).toEqual(new Vec2(5, 6));
    expect(new Vec2(0)).toEqual(new Vec2(0, 0));
    expect(new Vec2()).toEqual(new Vec2(0, 0));
  });

  it.each([
    [5, undefined, 'Invalid parameters x: 5, y: undefined.'],
    ['a', 1, 'Invalid parameters x: a, y: 1.'],
    [NaN, 1, 'Invalid parameters x: NaN, y: 1.'],
  ])('refuses (%s, %s)', (x, y, msg) => {
    expect(() => new Vec2(x as number, y as number)).toThrow(msg);
  });

  it('finds segment intersections and misses parallel or short segments', () => {
    const hit = Vec2.segment_intersect(new Vec2(0, 0), new Vec2(2, 2), new Vec2(0, 2), new Vec2(2, 0));
    expect(hit).toEqual(new Vec2(1, 1));
    expect(Vec2.segment_intersect(new Vec2(0, 0), new Vec2(1, 0), new Vec2(0, 1), new Vec2(1, 1))).toBeNull();
    expect(Vec2.segment_intersect(new Vec2(0, 0), new Vec2(0.5, 0.5), new Vec2(0, 2), new Vec2(2, 0))).toBeNull();
  });
});

describe('Angle', () => {
  it('rounds degrees taken from radians and normalises in three windows', () => {
    expect(Angle.from_degrees(90.004).normalize().degrees).toBe(90);
    expect(new Angle(Angle.deg_to_rad(90.004)).degrees).toBe(90);
    expect(Angle.from_degrees(-90).normalize().degrees).toBe(270);
    expect(Angle.from_degrees(180).normalize180().degrees).toBe(180);
    expect(Angle.from_degrees(-180).normalize180().degrees).toBe(180);
    expect(Angle.from_degrees(360).normalize720().degrees).toBe(0);
    expect(Angle.from_degrees(-400).normalize720().degrees).toBe(-40);
  });

  it.each([
    // degrees, normalize, normalize180, normalize720
    [1e20, 1e20 % 360, 1e20 % 360 - 360, 1e20 % 360],
    [-1e20, 360 - (1e20 % 360), 360 - (1e20 % 360), -(1e20 % 360)],
    [360e9 + 30, 30, 30, 30],
    [-720, 0, 0, -360],
    [720, 0, 0, 0],
    [-360, 0, 0, -360],
    [-540, 180, 180, -180],
    [900, 180, 180, 180],
    [1e307, 1e307 % 360, 1e307 % 360 - 360, 1e307 % 360],
  ])('normalises %d degrees without stepping by turns', (deg, n360, n180, n720) => {
    const a = Angle.from_degrees(deg);
    a.degrees = deg;
    expect(a.normalize().degrees).toBeCloseTo(n360, 6);
    expect(a.normalize180().degrees).toBeCloseTo(n180, 6);
    expect(a.normalize720().degrees).toBeCloseTo(n720, 6);
    expect(Object.is(a.normalize().degrees, -0)).toBe(false);
  });

  it('rounds degrees made with from_degrees, keeps degrees set directly as given', () => {
    const made = Angle.from_degrees(90.004);
    expect(made.degrees).toBe(90);
    expect(made.radians).toBe(Angle.deg_to_rad(90.004));
    const set = new Angle(0);
    set.degrees = 90.004;
    expect(set.degrees).toBe(90.004);
  });

  it('uses a given angle itself', () => {
    const a = Angle.from_degrees(30);
    expect(new Angle(a)).toBe(a);
  });

  it.each([
    [90, [1, 0], [0, -1]],
    [180, [1, 0], [-1, 0]],
    [270, [1, 0], [0, 1]],
    [-90, [1, 0], [0, 1]],
    [0, [1, 2], [1, 2]],
  ] as [number, [number, number], [number, number]][])('rotate_point by %d of %j is %j', (deg, p, r) => {
    expect(Angle.from_degrees(deg).rotate_point(new Vec2(...p))).toEqual(new Vec2(...r));
  });

  it('turns about an origin and agrees with the rotation matrix', () => {
    const a = Angle.from_degrees(30);
    const p = new Vec2(2, 1);
    const r = a.rotate_point(p, new Vec2(1, 1));
    expect(close(r.x, 1 + Math.cos(Math.PI / 6))).toBe(true);
    expect(close(r.y, 1 - Math.sin(Math.PI / 6))).toBe(true);
    const m = Matrix3.rotation(a).transform(p);
    const d = a.rotate_point(p);
    expect(close(m.x, d.x, 1e-6) && close(m.y, d.y, 1e-6)).toBe(true);
  });
});

describe('Matrix3', () => {
  it('refuses a wrong element count', () => {
    expect(() => new Matrix3([1, 2, 3])).toThrow('Matrix3 requires 9 elements, got 1,2,3');
    expect(() => Matrix3.identity().set([1])).toThrow('Matrix3 requires 9 elements, got 1');
  });

  it('applies a new step before the earlier ones and inverts', () => {
    const m = Matrix3.translation(10, 0).scale_self(2, 2);
    expect(m.transform(new Vec2(1, 1))).toEqual(new Vec2(12, 2));
    const back = m.inverse().transform(new Vec2(12, 2));
    expect(back).toEqual(new Vec2(1, 1));
    expect(Matrix3.translation(1, 2).copy().elements).toEqual(new Float32Array([1, 0, 0, 0, 1, 0, 1, 2, 1]));
  });

  it('converts from and to the canvas transform', () => {
    const t = { a: 1, b: 2, c: 3, d: 4, e: 5, f: 6 };
    expect(Matrix3.from_DOMMatrix(t).to_DOMMatrix()).toEqual(t);
  });

  it('passes vectors through without a matrix', () => {
    const vs = [new Vec2(1, 2)];
    expect(Matrix3.transform_all(null, vs)).toBe(vs);
  });
});

describe('BBox', () => {
  it('normalises negative sizes and combines only valid boxes', () => {
    const b = new BBox(5, 1, -2, 3);
    expect([b.x, b.y, b.w, b.h]).toEqual([3, 1, 2, 3]);
    const z = BBox.combine([new BBox(1, 1, 0, 0), new BBox(4, 4, 0, 0)]);
    expect([z.x, z.y, z.w, z.h]).toEqual([0, 0, 0, 0]);
    const c = BBox.combine([new BBox(0, 0, 1, 1), new BBox(9, 9, 0, 0), new BBox(2, 2, 1, 1)]);
    expect([c.x, c.y, c.w, c.h]).toEqual([0, 0, 3, 3]);
    expect(BBox.from_points([]).valid).toBe(false);
  });

  it('swaps on an end before the start and grows, mirrors and contains', () => {
    const b = new BBox(2, 2, 1, 1);
    b.end = new Vec2(0, 5);
    expect([b.x, b.y, b.w, b.h]).toEqual([0, 2, 2, 3]);
    const g = new BBox(0, 0, 2, 2).grow(1);
    expect([g.x, g.y, g.w, g.h]).toEqual([-1, -1, 4, 4]);
    const m = new BBox(0, 1, 2, 2).mirror_vertical();
    expect([m.x, m.y, m.w, m.h]).toEqual([0, -3, 2, 2]);
    expect(new BBox(0, 0, 2, 2).contains_point(new Vec2(2, 2))).toBe(true);
    expect(new BBox(0, 0, 2, 2).contains(new BBox(1, 1, 2, 2))).toBe(false);
  });

  it('clips a segment to the nearest edge', () => {
    const box = new BBox(0, 0, 2, 2);
    expect(box.intersect_segment(new Vec2(-2, 1), new Vec2(5, 1))).toEqual(new Vec2(0, 1));
    expect(box.intersect_segment(new Vec2(1, 1), new Vec2(5, 1))).toBeNull();
    expect(box.intersect_segment(new Vec2(-2, 5), new Vec2(-1, 5))).toEqual(new Vec2(-1, 5));
  });
});

describe('Arc', () => {
  it('through (1, 0), (0, 1), (-1, 0) is a clockwise half circle about the origin', () => {
    const a = Arc.from_three_points(new Vec2(1, 0), new Vec2(0, 1), new Vec2(-1, 0));
    expect(close(a.center.x, 0) && close(a.center.y, 0)).toBe(true);
    expect(close(a.radius, 1)).toBe(true);
    expect([a.start_angle.degrees, a.end_angle.degrees, a.direction]).toEqual([0, 180, 'clockwise']);
    // start, mid and end points lie where the arc was given
    for (const [p, q] of [[a.start_point, [1, 0]], [a.mid_point, [0, 1]], [a.end_point, [-1, 0]]] as const) {
      expect(close(p.x, q[0]) && close(p.y, q[1])).toBe(true);
    }
  });

  it('reversed points give the same arc counter-clockwise', () => {
    const a = Arc.from_three_points(new Vec2(-1, 0), new Vec2(0, 1), new Vec2(1, 0));
    expect([a.start_angle.degrees, a.end_angle.degrees, a.direction]).toEqual([0, 180, 'counter-clockwise']);
    const pl = a.to_polyline();
    expect(close(pl[0]!.x, -1) && close(pl[pl.length - 1]!.x, 1)).toBe(true);
  });

  it('collinear points do not fail and give a far centre', () => {
    const a = Arc.from_three_points(new Vec2(0, 0), new Vec2(1, 0), new Vec2(2, 0));
    expect(a.center.x).toBe(1);
    expect(Math.abs(a.center.y)).toBeGreaterThan(1e12);
    expect(Number.isFinite(a.radius)).toBe(true);
    const v = Arc.from_three_points(new Vec2(0, 0), new Vec2(0, 1), new Vec2(0, 2));
    expect(v.center.y).toBe(1);
    expect(Math.abs(v.center.x)).toBeGreaterThan(1e12);
  });

  it.each([
    ['equal x steps and flat second step', [0, 0], [0, 5], [3, 5], [1.5, 2.5]],
    ['same start and end', [0, 0], [4, 2], [0, 0], [2, 1]],
  ] as [string, [number, number], [number, number], [number, number], [number, number]][])(
    'centre finder: %s',
    (_name, s, m, e, c) => {
      expect(arc_center_from_three_points(new Vec2(...s), new Vec2(...m), new Vec2(...e))).toEqual(new Vec2(...c));
    },
  );

  it('snaps a centre to 100 nm when within the uncertainty', () => {
    const u = 1000000;
    const c = arc_center_from_three_points(new Vec2(u, 0), new Vec2(0, u), new Vec2(-u, 0));
    expect(c).toEqual(new Vec2(0, 0));
  });

  it.each([
    [[0, -1], [1, 0], -90, 0],
    [[0, 1], [1, 0], -270, 0],
    [[1, 0], [1, 0], 0, 360],
    [[-1, 0], [0, -1], -180, -90],
    [[0, -1], [0, 1], -90, 90],
  ] as [[number, number], [number, number], number, number][])(
    'from centre 0,0, start %j, end %j: %d to %d',
    (s, e, sa, ea) => {
      const a = Arc.from_center_start_end(new Vec2(0, 0), new Vec2(...s), new Vec2(...e), 0.1);
      expect([a.start_angle.degrees, a.end_angle.degrees, a.direction]).toEqual([sa, ea, 'clockwise']);
    },
  );

  it('gives the points of its polyline as flat coordinates, in either direction', () => {
    const arcs: [string, Arc][] = [
      ['clockwise half', Arc.from_three_points(new Vec2(1, 0), new Vec2(0, 1), new Vec2(-1, 0))],
      ['counter-clockwise half', Arc.from_three_points(new Vec2(-1, 0), new Vec2(0, 1), new Vec2(1, 0))],
      ['full circle', new Arc(new Vec2(2, -3), 1.5, new Angle(0), new Angle(Math.PI * 2), 0.1)],
      // the sweep ends on a step, so the last point is there already
      ['whole steps', new Arc(new Vec2(0, 0), 1, new Angle(0), new Angle(Math.PI / 32 * 4), 0.1)],
      ['whole steps, reversed', new Arc(new Vec2(0, 0), 1, new Angle(0), new Angle(Math.PI / 32 * 4), 0.1,
        'counter-clockwise')],
      ['no sweep', new Arc(new Vec2(1, 1), 1, new Angle(0.5), new Angle(0.5), 0.1)],
      ['no sweep, reversed', new Arc(new Vec2(1, 1), 1, new Angle(0.5), new Angle(0.5), 0.1, 'counter-clockwise')],
      ['start after end', new Arc(new Vec2(0, 0), 2, new Angle(3), new Angle(1), 0.1)],
    ];
    // a buffer too short to begin with is grown
    const out = { xy: new Float64Array(2) };
    for (const [name, a] of arcs) {
      const n = a.to_coords(out);
      expect({ name, xy: [...out.xy.subarray(0, 2 * n)] }).toEqual({ name, xy: a.to_polyline().flatMap((p) => [p.x, p.y]) });
    }
  });

  it.each([
    ['through 300, 40 and 140 degrees', Arc.from_three_points(...[300, 40, 140].map((d) => new Vec2(Math.cos(Angle.deg_to_rad(d)), Math.sin(Angle.deg_to_rad(d)))) as [Vec2, Vec2, Vec2])],
    ['from centre, start before 0', Arc.from_center_start_end(new Vec2(0, 0), new Vec2(0, 1), new Vec2(1, 0), 0.1)],
    ['300 to 500 degrees', new Arc(new Vec2(1, 2), 2, Angle.from_degrees(300), Angle.from_degrees(500), 0.1)],
    ['-450 to -200 degrees', new Arc(new Vec2(0, 0), 1, Angle.from_degrees(-450), Angle.from_degrees(-200), 0.1)],
    ['more than a turn', new Arc(new Vec2(0, 0), 1, Angle.from_degrees(-10), Angle.from_degrees(400), 0.1)],
  ] as [string, Arc][])('boxes the arc %s round all of its points', (_name, a) => {
    const s = a.start_angle.radians;
    const e = a.end_angle.radians;
    const xs: number[] = [];
    const ys: number[] = [];
    for (let i = 0; i <= 3600; i++) {
      const t = s + ((e - s) * i) / 3600;
      xs.push(a.center.x + a.radius * Math.cos(t));
      ys.push(a.center.y + a.radius * Math.sin(t));
    }
    const b = a.bbox;
    expect(b.x).toBeCloseTo(Math.min(...xs), 5);
    expect(b.x2).toBeCloseTo(Math.max(...xs), 5);
    expect(b.y).toBeCloseTo(Math.min(...ys), 5);
    expect(b.y2).toBeCloseTo(Math.max(...ys), 5);
  });

  it('boxes an arc by its axis crossings', () => {
    const a = Arc.from_center_start_end(new Vec2(0, 0), new Vec2(0, -1), new Vec2(0, 1), 0.1);
    const b = a.bbox;
    expect([b.x, b.y, b.w, b.h].map((v) => Math.round(v * 1e9) / 1e9)).toEqual([0, -1, 1, 2]);
  });
});

describe('Camera2', () => {
  it('maps world to screen around the centre and back', () => {
    const cam = new Camera2(new Vec2(200, 100), new Vec2(10, 5), 2);
    expect(cam.world_to_screen(new Vec2(11, 6))).toEqual(new Vec2(102, 52));
    const w = cam.screen_to_world(new Vec2(102, 52));
    expect(close(w.x, 11, 1e-4) && close(w.y, 6, 1e-4)).toBe(true);
    cam.bbox = new BBox(0, 0, 50, 10);
    expect(cam.zoom).toBe(4);
    expect(cam.center).toEqual(new Vec2(25, 5));
  });
});

describe('Color', () => {
  it.each([
    ['#0f0', [0, 1, 0, 1]],
    ['#ff000080', [1, 0, 0, 128 / 255]],
    ['#000000', [0, 0, 0, 1]],
    ['rgb(255, 0, 0)', [1, 0, 0, 1]],
    ['rgba(0, 0, 255, 0.5)', [0, 0, 1, 0.5]],
  ] as [string, number[]][])('%s', (text, rgba) => {
    expect(Color.from_css(text).to_array()).toEqual(rgba);
  });

  it.each([
    ['hsl(0, 100%, 50%)', 'Unable to parse CSS color string hsl(0, 100%, 50%)'],
    ['#12', 'Unable to parse CSS color string #12'],
    ['rgba(1, 2, 3)', 'Invalid color 1, 2, 3'],
  ])('refuses %s', (text, msg) => {
    expect(() => Color.from_css(text)).toThrow(msg);
  });

  it('writes CSS, mixes and desaturates', () => {
    expect(new Color(1, 0.5, 0, 0.25).to_css()).toBe('rgba(255, 128, 0, 0.25)');
    expect(new Color(1, 1, 1).mix(new Color(0, 0, 0, 0.5), 0.25).to_array()).toEqual([0.25, 0.25, 0.25, 1]);
    const grey = new Color(0.5, 0.5, 0.5, 0.3);
    expect(grey.desaturate()).toBe(grey);
    const d = new Color(1, 0, 0, 0.3).desaturate();
    expect([d.r, d.g, d.b, d.a]).toEqual([0.5, 0.5, 0.5, 1]);
  });
});

describe('log ring buffer', () => {
  let release: (() => void) | undefined;
  afterEach(() => {
    release?.();
    clearLogBuffer();
  });

  it('records nothing without a capture', () => {
    recordLog('canvas', 'info', ['x']);
    expect(snapshotLog()).toEqual([]);
  });

  it('overwrites the oldest entry and gives the tail oldest first', () => {
    release = acquireLogCapture();
    for (let i = 1; i <= 5; i++) recordLog('c', 'info', [`r${i}`]);
    expect(snapshotLogTail(3).map((e) => e.message)).toEqual(['r3', 'r4', 'r5']);
    clearLogBuffer();
    for (let i = 1; i <= LOG_BUFFER_CAPACITY + 1; i++) recordLog('c', 'info', [i]);
    const all = snapshotLog();
    expect(all.length).toBe(LOG_BUFFER_CAPACITY);
    expect(all[0]!.message).toBe('2');
    expect(all[all.length - 1]!.message).toBe(String(LOG_BUFFER_CAPACITY + 1));
  });

  it('counts a double release once', () => {
    const r1 = acquireLogCapture();
    const r2 = acquireLogCapture();
    r1();
    r1();
    recordLog('c', 'warn', ['still on']);
    expect(snapshotLog().length).toBe(1);
    r2();
    recordLog('c', 'warn', ['off']);
    expect(snapshotLog().length).toBe(1);
  });

  it('formats arguments and cuts long ones', () => {
    const o: Record<string, unknown> = { a: 1, big: 5n };
    o['self'] = o;
    expect(formatLogArgs(['x', 2, o])).toBe('x 2 {"a":1,"big":"5","self":"[circular]"}');
    // an object met twice side by side is written out both times; only one inside itself is a cycle
    const shared = { z: 1 };
    const deep: Record<string, unknown> = { n: { m: {} } };
    (deep['n'] as { m: Record<string, unknown> }).m['up'] = deep;
    expect(formatLogArgs([{ p: shared, q: [shared] }, deep])).toBe(
      '{"p":{"z":1},"q":[{"z":1}]} {"n":{"m":{"up":"[circular]"}}}',
    );
    expect(formatLogArgs(['y'.repeat(600)])).toBe('y'.repeat(500) + '…');
    const e = new Error('boom');
    e.stack = undefined;
    expect(formatLogArgs([e])).toBe('Error: boom');
  });

  it('loggers record always but write debug only at level DEBUG', () => {
    release = acquireLogCapture();
    const spy = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const l = new Logger('canvas:test', LogLevel.INFO);
    l.debug('hidden');
    expect(spy).not.toHaveBeenCalled();
    l.level = LogLevel.DEBUG;
    l.debug('shown');
    expect(spy).toHaveBeenCalledTimes(1);
    expect(snapshotLog().map((e) => e.message)).toEqual(['hidden', 'shown']);
    spy.mockRestore();
  });
});

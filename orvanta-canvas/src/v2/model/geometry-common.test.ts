import { describe, expect, it } from 'vitest';
import {
  approxTextBBox,
  mirroredAngleH,
  mirroredAngleV,
  normalizeAngle,
  pointInPolygon,
  polygonEdgeDistance,
  polylineDistance,
  rotate90,
  rotatedAngle,
  segmentDistance,
} from './geometry-common';

describe('angles and turns', () => {
  it.each([
    [-90, 270],
    [450, 90],
    [-720, 0],
    [359.5, 359.5],
  ])('normalises %d to %d', (a, n) => expect(normalizeAngle(a)).toBe(n));

  it('turns by 90 degrees both ways about a centre, and back again', () => {
    const c = { x: 10, y: 20 };
    const p = { x: 13, y: 21 };
    expect(rotate90(p, c, true)).toEqual({ x: 11, y: 17 });
    expect(rotate90(p, c, false)).toEqual({ x: 9, y: 23 });
    expect(rotate90(rotate90(p, c, true), c, false)).toEqual(p);
  });

  it.each([
    // angle, ccw, board, result
    [0, true, false, 270],
    [0, false, false, 90],
    [0, true, true, 90],
    [0, false, true, 270],
    [270, true, true, 0],
  ])('angle %d turned (ccw %s, board %s) becomes %d', (a, ccw, board, r) =>
    expect(rotatedAngle(a, ccw, board)).toBe(r),
  );

  it('mirrors swap only their pair of angles', () => {
    expect([0, 90, 180, 270, 45].map(mirroredAngleH)).toEqual([0, 270, 180, 90, 45]);
    expect([0, 90, 180, 270, 45].map(mirroredAngleV)).toEqual([180, 90, 0, 270, 45]);
  });
});

describe('distances', () => {
  it('clamps the projection to the segment, and a point segment is its start', () => {
    expect(segmentDistance({ x: 5, y: 3 }, { x: 0, y: 0 }, { x: 10, y: 0 })).toBe(3);
    expect(segmentDistance({ x: 13, y: 4 }, { x: 0, y: 0 }, { x: 10, y: 0 })).toBe(5);
    expect(segmentDistance({ x: 3, y: 4 }, { x: 0, y: 0 }, { x: 0, y: 0 })).toBe(5);
  });

  it('measures polylines and closed polygons', () => {
    const sq = [
      { x: 0, y: 0 },
      { x: 10, y: 0 },
      { x: 10, y: 10 },
      { x: 0, y: 10 },
    ];
    expect(polylineDistance({ x: 0, y: 0 }, [])).toBe(Infinity);
    expect(polylineDistance({ x: 3, y: 4 }, [{ x: 0, y: 0 }])).toBe(5);
    // the closing edge x = 0 only counts for the polygon
    expect(polylineDistance({ x: -1, y: 5 }, sq)).toBeCloseTo(Math.hypot(1, 5));
    expect(polygonEdgeDistance({ x: -1, y: 5 }, sq)).toBe(1);
  });

  it.each([
    [{ x: 5, y: 5 }, true],
    [{ x: 10, y: 5 }, true], // on an edge
    [{ x: 0, y: 0 }, true], // a corner
    [{ x: 11, y: 5 }, false],
    [{ x: 5, y: -0.001 }, false],
  ])('point %j inside a square: %s', (p, inside) => {
    const sq = [
      { x: 0, y: 0 },
      { x: 10, y: 0 },
      { x: 10, y: 10 },
      { x: 0, y: 10 },
    ];
    expect(pointInPolygon(p, sq)).toBe(inside);
  });
});

describe('approxTextBBox', () => {
  it('sizes by code units and font, centred, swapped when upright', () => {
    const b = approxTextBBox('AB', { position: { x: 10, y: 20 }, rotation: 0 }, { font: { size: { x: 2, y: 1 } } });
    expect([b.x, b.y, b.w, b.h]).toEqual([10 - 2.8, 20 - 0.75, 5.6, 1.5]);
    const up = approxTextBBox('AB', { position: { x: 0, y: 0 }, rotation: -90 }, { font: { size: { x: 2, y: 1 } } });
    expect([up.w, up.h]).toEqual([1.5, 5.6]);
    // an empty text still has one character's width; default size 1.27
    const e = approxTextBBox('', { position: { x: 0, y: 0 } });
    expect(e.w).toBeCloseTo(1.27 * 0.9 + 1.27);
    expect(e.h).toBeCloseTo(1.27 * 1.5);
    // "é" written as two code units is two characters wide
    expect(approxTextBBox('e\u0301', undefined).w).toBeCloseTo(2 * 1.27 * 0.9 + 1.27);
  });
});

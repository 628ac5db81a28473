// Geometry shared by the schematic and board edit items: 90-degree turns,
// mirrors, distances and text boxes. Millimetres, y pointing down.

import { BBox } from '../../canvas/base/math/bbox';

export interface XY {
  x: number;
  y: number;
}

/** An angle in [0, 360). */
export function normalizeAngle(a: number): number {
  return ((a % 360) + 360) % 360;
}

/** The point turned by 90 degrees about c (counterclockwise as seen on the y-down sheet when ccw). */
export function rotate90(p: XY, c: XY, ccw: boolean): XY {
  const dx = p.x - c.x;
  const dy = p.y - c.y;
  return ccw ? { x: c.x + dy, y: c.y - dx } : { x: c.x - dy, y: c.y + dx };
}

/** Turns a point in place. */
export function rotatePointInPlace(p: XY, c: XY, ccw: boolean): void {
  const r = rotate90(p, c, ccw);
  p.x = r.x;
  p.y = r.y;
}

export function mirrorPointH(p: XY, cx: number): void {
  p.x = 2 * cx - p.x;
}

export function mirrorPointV(p: XY, cy: number): void {
  p.y = 2 * cy - p.y;
}

/** The angle after a turn: the schematic counts angles the other way round from the board. */
export function rotatedAngle(angle: number, ccw: boolean, board: boolean): number {
  const step = ccw !== board ? 270 : 90;
  return normalizeAngle(angle + step);
}

/** The angle after a mirror about a vertical line: 90 and 270 swap. */
export function mirroredAngleH(angle: number): number {
  const a = normalizeAngle(angle);
  return a === 90 ? 270 : a === 270 ? 90 : angle;
}

/** The angle after a mirror about a horizontal line: 0 and 180 swap. */
export function mirroredAngleV(angle: number): number {
  const a = normalizeAngle(angle);
  return a === 0 ? 180 : a === 180 ? 0 : angle;
}

export function distance(a: XY, b: XY): number {
  return Math.hypot(a.x - b.x, a.y - b.y);
}

export function segmentDistance(p: XY, a: XY, b: XY): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  if (len2 === 0) return distance(p, a);
  const t = Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

export function polylineDistance(p: XY, pts: readonly XY[]): number {
  if (pts.length === 0) return Infinity;
  if (pts.length === 1) return distance(p, pts[0]!);
  let best = Infinity;
  for (let i = 1; i < pts.length; i++) best = Math.min(best, segmentDistance(p, pts[i - 1]!, pts[i]!));
  return best;
}

/** Distance to a polygon's edges, the closing edge included. */
export function polygonEdgeDistance(p: XY, pts: readonly XY[]): number {
  if (pts.length < 3) return polylineDistance(p, pts);
  return Math.min(polylineDistance(p, pts), segmentDistance(p, pts[pts.length - 1]!, pts[0]!));
}

export function polylineHit(p: XY, pts: readonly XY[], tol: number): boolean {
  return polylineDistance(p, pts) <= tol;
}

/** -1, 0 or 1: the turn a, b, c. */
export function orientation(a: XY, b: XY, c: XY): number {
  const v = (b.y - a.y) * (c.x - b.x) - (b.x - a.x) * (c.y - b.y);
  if (Math.abs(v) < 1e-12) return 0;
  return Math.sign(v);
}

/** A point collinear with a segment lies on it when inside the segment's box. */
export function onSegment(p: XY, a: XY, b: XY): boolean {
  return (
    p.x >= Math.min(a.x, b.x) && p.x <= Math.max(a.x, b.x) && p.y >= Math.min(a.y, b.y) && p.y <= Math.max(a.y, b.y)
  );
}

/** Points on an edge count as inside. */
export function pointInPolygon(p: XY, pts: readonly XY[]): boolean {
  const n = pts.length;
  if (n === 0) return false;
  for (let i = 0, j = n - 1; i < n; j = i++) {
    const a = pts[j]!;
    const b = pts[i]!;
    if (orientation(a, b, p) === 0 && onSegment(p, a, b)) return true;
  }
  let inside = false;
  for (let i = 0, j = n - 1; i < n; j = i++) {
    const pi = pts[i]!;
    const pj = pts[j]!;
    if (pi.y > p.y !== pj.y > p.y) {
      const x = ((pj.x - pi.x) * (p.y - pi.y)) / (pj.y - pi.y) + pi.x;
      if (p.x < x) inside = !inside;
    }
  }
  return inside;
}

export function boxOfPoints(pts: readonly XY[]): BBox {
  if (pts.length === 0) return new BBox(0, 0, 0, 0);
  let x1 = Infinity;
  let y1 = Infinity;
  let x2 = -Infinity;
  let y2 = -Infinity;
  for (const p of pts) {
    x1 = Math.min(x1, p.x);
    y1 = Math.min(y1, p.y);
    x2 = Math.max(x2, p.x);
    y2 = Math.max(y2, p.y);
  }
  return new BBox(x1, y1, x2 - x1, y2 - y1);
}

export function grownBox(b: BBox, d: number): BBox {
  return new BBox(b.x - d, b.y - d, b.w + 2 * d, b.h + 2 * d);
}

export function unionBoxes(boxes: readonly BBox[]): BBox | undefined {
  if (boxes.length === 0) return undefined;
  const pts: XY[] = [];
  for (const b of boxes) pts.push({ x: b.x, y: b.y }, { x: b.x + b.w, y: b.y + b.h });
  return boxOfPoints(pts);
}

/** Edges included. */
export function boxContains(b: BBox, p: XY, grow = 0): boolean {
  return p.x >= b.x - grow && p.x <= b.x + b.w + grow && p.y >= b.y - grow && p.y <= b.y + b.h + grow;
}

/** 0 inside the box, else the distance to it. */
export function boxDistance(b: BBox, p: XY): number {
  const dx = Math.max(b.x - p.x, 0, p.x - (b.x + b.w));
  const dy = Math.max(b.y - p.y, 0, p.y - (b.y + b.h));
  return Math.hypot(dx, dy);
}

export const DEFAULT_TEXT_SIZE = 1.27;
export const TEXT_ADVANCE = 0.9;
export const TEXT_HEIGHT_RATIO = 1.5;

interface TextAt {
  position?: XY;
  rotation?: number;
}
interface TextEffects {
  font?: { size?: XY };
}

/** A rough box of a text: a fixed advance per code unit, centred on the text position. */
export function approxTextBBox(text: string | undefined, at: TextAt | XY | undefined, effects?: TextEffects): BBox {
  const sx = effects?.font?.size?.x ?? DEFAULT_TEXT_SIZE;
  const sy = effects?.font?.size?.y ?? DEFAULT_TEXT_SIZE;
  let w = Math.max((text ?? '').length, 1) * sx * TEXT_ADVANCE + sx;
  let h = sy * TEXT_HEIGHT_RATIO;
  const pos: XY = at && 'position' in at && at.position ? at.position : ((at as XY | undefined) ?? { x: 0, y: 0 });
  const rot = normalizeAngle((at as TextAt | undefined)?.rotation ?? 0);
  if (rot === 90 || rot === 270) [w, h] = [h, w];
  return new BBox((pos.x ?? 0) - w / 2, (pos.y ?? 0) - h / 2, w, h);
}

/** Where an edit item keeps its box between changes (a symbol key: clones do not copy it). */
export const BBOX_CACHE: unique symbol = Symbol('bbox cache');

/** Drops an item's cached box, so that the next bbox() computes it again. */
export function invalidateBBox(item: unknown): void {
  if (item !== null && typeof item === 'object') delete (item as { [BBOX_CACHE]?: unknown })[BBOX_CACHE];
}

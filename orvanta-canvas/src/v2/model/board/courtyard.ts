// The courtyard outlines of a footprint as closed polygons in board space.

import { FpArc, FpCircle, FpLine, FpPoly, FpRect, type Footprint } from '../../../canvas/kicad/board';
import type { XY } from '../geometry-common';

export const CIRCLE_SIDES = 64;
/** Ends of courtyard segments closer than this (in x and in y) meet. */
export const CHAIN_TOLERANCE = 0.01;

const near = (a: XY, b: XY): boolean =>
  Math.abs(a.x - b.x) <= CHAIN_TOLERANCE && Math.abs(a.y - b.y) <= CHAIN_TOLERANCE;

/** A footprint-local point placed on the board: turned by the footprint's angle, then moved to its position. */
export function placeInFootprint(fp: Footprint, p: XY): XY {
  const a = ((fp.at?.rotation ?? 0) * Math.PI) / 180;
  const o = fp.at?.position ?? { x: 0, y: 0 };
  const c = Math.cos(a);
  const s = Math.sin(a);
  return { x: p.x * c + p.y * s + o.x, y: -p.x * s + p.y * c + o.y };
}

/** A board point taken into the footprint's own frame (the inverse of `placeInFootprint`). */
export function intoFootprint(fp: Footprint, p: XY): XY {
  const a = ((fp.at?.rotation ?? 0) * Math.PI) / 180;
  const o = fp.at?.position ?? { x: 0, y: 0 };
  const c = Math.cos(a);
  const s = Math.sin(a);
  const dx = p.x - o.x;
  const dy = p.y - o.y;
  return { x: dx * c - dy * s, y: dx * s + dy * c };
}

function chain(pieces: XY[][]): XY[][] {
  const out: XY[][] = [];
  const rest = pieces.filter((p) => p.length >= 2);
  while (rest.length > 0) {
    const line = [...rest.shift()!];
    const closed = (): boolean => line.length > 3 && near(line[line.length - 1]!, line[0]!);
    while (!closed()) {
      const last = line[line.length - 1]!;
      const i = rest.findIndex((p) => near(p[0]!, last) || near(p[p.length - 1]!, last));
      if (i < 0) break;
      const next = rest.splice(i, 1)[0]!;
      const ordered = near(next[0]!, last) ? next : [...next].reverse();
      line.push(...ordered.slice(1));
    }
    if (!closed()) continue;
    line.pop();
    if (line.length >= 3) out.push(line);
  }
  return out;
}

/** The closed courtyard polygons of one side, in board space; open outlines are left out. */
export function courtyardPolygons(fp: Footprint, side: 'front' | 'back'): XY[][] {
  const layer = side === 'front' ? 'F.CrtYd' : 'B.CrtYd';
  const polygons: XY[][] = [];
  const open: XY[][] = [];
  for (const d of fp.drawings) {
    if (!('layer' in d) || d.layer !== layer) continue;
    if (d instanceof FpCircle) {
      const r = Math.hypot(d.end.x - d.center.x, d.end.y - d.center.y);
      const pts: XY[] = [];
      for (let i = 0; i < CIRCLE_SIDES; i++) {
        const t = (2 * Math.PI * i) / CIRCLE_SIDES;
        pts.push({ x: d.center.x + r * Math.cos(t), y: d.center.y + r * Math.sin(t) });
      }
      polygons.push(pts);
    } else if (d instanceof FpRect) {
      polygons.push([
        { x: d.start.x, y: d.start.y },
        { x: d.end.x, y: d.start.y },
        { x: d.end.x, y: d.end.y },
        { x: d.start.x, y: d.end.y },
      ]);
    } else if (d instanceof FpPoly) {
      if (d.polyline.length >= 3) polygons.push(d.polyline.map((p) => ({ x: p.x, y: p.y })));
    } else if (d instanceof FpArc) {
      const pts = d.arc.to_polyline();
      for (let i = 1; i < pts.length; i++) open.push([pts[i - 1]!, pts[i]!]);
    } else if (d instanceof FpLine) {
      open.push([d.start, d.end]);
    }
  }
  polygons.push(...chain(open));
  return polygons.map((poly) => poly.map((p) => placeInFootprint(fp, p)));
}

// How far a point lies from a board item's true shape.

import {
  ArcSegment,
  Dimension,
  Footprint,
  GrArc,
  GrCircle,
  GrLine,
  GrPoly,
  GrRect,
  LineSegment,
  Pad,
  Text,
  Via,
  Zone,
} from '../../canvas/kicad/board';
import { At } from '../../canvas/kicad/common';
import { courtyardPolygons, intoFootprint, placeInFootprint } from './board/courtyard';
import { isEditItem } from './edit-item';
import {
  approxTextBBox,
  boxDistance,
  distance,
  pointInPolygon,
  polygonEdgeDistance,
  polylineDistance,
  segmentDistance,
  type XY,
} from './geometry-common';

const filled = (fill: string | undefined): boolean => fill === 'solid' || fill === 'yes';

/** The pad's position on the board: its footprint-local position placed by the footprint. */
export function padWorldPosition(pad: Pad): XY {
  const local = pad.at?.position ?? { x: 0, y: 0 };
  return pad.parent instanceof Footprint ? placeInFootprint(pad.parent, local) : { x: local.x, y: local.y };
}

/** The point turned back by an angle about a centre (undoing a turn "counterclockwise as seen"). */
function unturn(p: XY, c: XY, degrees: number): XY {
  const a = (degrees * Math.PI) / 180;
  const dx = p.x - c.x;
  const dy = p.y - c.y;
  return { x: c.x + dx * Math.cos(a) - dy * Math.sin(a), y: c.y + dx * Math.sin(a) + dy * Math.cos(a) };
}

function rectCorners(a: XY, b: XY): XY[] {
  return [
    { x: a.x, y: a.y },
    { x: b.x, y: a.y },
    { x: b.x, y: b.y },
    { x: a.x, y: b.y },
  ];
}

function padDistance(pad: Pad, p: XY): number {
  const c = padWorldPosition(pad);
  const w = pad.size?.x ?? 0;
  const h = pad.size?.y ?? 0;
  if (pad.shape === 'circle') return Math.max(0, distance(p, c) - w / 2);
  const q = unturn(p, c, pad.at?.rotation ?? 0);
  return boxDistance({ x: c.x - w / 2, y: c.y - h / 2, w, h } as never, q);
}

function textDistance(t: Text, p: XY, angleOffset = 0): number {
  const at = t.at ?? new At();
  const box = approxTextBBox(t.text, { position: at.position, rotation: at.rotation - angleOffset }, t.effects);
  return boxDistance(box, p);
}

function shapeDistance(item: unknown, p: XY): number | undefined {
  if (item instanceof Via) return Math.max(0, distance(p, item.at?.position ?? { x: 0, y: 0 }) - (item.size ?? 0) / 2);
  if (item instanceof Pad) return padDistance(item, p);
  if (item instanceof LineSegment) return Math.max(0, segmentDistance(p, item.start, item.end) - (item.width ?? 0) / 2);
  if (item instanceof ArcSegment) {
    const d = Math.min(segmentDistance(p, item.start, item.mid), segmentDistance(p, item.mid, item.end));
    return Math.max(0, d - (item.width ?? 0) / 2);
  }
  if (item instanceof Zone) {
    if ((item.filled_polygons ?? []).some((f) => f.polyline.length >= 3 && pointInPolygon(p, f.polyline))) return 0;
    let best = Infinity;
    for (const o of item.polygons ?? []) best = Math.min(best, polygonEdgeDistance(p, o.polyline));
    return best;
  }
  if (item instanceof Footprint) return footprintDistance(item, p);
  if (item instanceof Dimension) {
    const d = polylineDistance(p, item.pts ?? []);
    return item.gr_text ? Math.min(d, textDistance(item.gr_text, p)) : d;
  }
  if (item instanceof Text) return textDistance(item, p);
  if (item instanceof GrLine) return Math.max(0, segmentDistance(p, item.start, item.end) - (item.width ?? 0) / 2);
  if (item instanceof GrCircle) {
    const r = distance(item.end, item.center);
    const d = distance(p, item.center);
    if (filled(item.fill) && d <= r) return 0;
    return Math.max(0, Math.abs(d - r) - item.width / 2);
  }
  if (item instanceof GrArc) return Math.max(0, polylineDistance(p, item.arc.to_polyline()) - item.width / 2);
  if (item instanceof GrPoly) {
    if (filled(item.fill) && item.polyline.length >= 3 && pointInPolygon(p, item.polyline)) return 0;
    return Math.max(0, polygonEdgeDistance(p, item.polyline) - item.width / 2);
  }
  if (item instanceof GrRect) {
    const corners = rectCorners(item.start, item.end);
    if (filled(item.fill) && pointInPolygon(p, corners)) return 0;
    return Math.max(0, polygonEdgeDistance(p, corners) - item.width / 2);
  }
  return undefined;
}

function footprintDistance(fp: Footprint, p: XY): number {
  let best = Infinity;
  for (const pad of fp.pads) {
    best = Math.min(best, padDistance(pad, p));
    if (best === 0) return 0;
  }
  for (const side of ['front', 'back'] as const) {
    if (courtyardPolygons(fp, side).some((poly) => pointInPolygon(p, poly))) return 0;
  }
  const local = intoFootprint(fp, p);
  const angle = fp.at?.rotation ?? 0;
  for (const d of fp.drawings) {
    const dist = d instanceof Text ? textDistance(d, local, angle) : shapeDistance(d, local);
    if (dist !== undefined) best = Math.min(best, dist);
  }
  return best;
}

/** The distance from p to the item's shape (0 inside it), or null when farther than maxDist. */
export function hitDistance(item: unknown, p: XY, maxDist: number): number | null {
  let d = shapeDistance(item, p);
  if (d === undefined) d = isEditItem(item) ? boxDistance(item.bbox(), p) : Infinity;
  return d <= maxDist ? d : null;
}

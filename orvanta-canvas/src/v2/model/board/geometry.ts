// Geometry descriptors of the board and footprint items. Board angles turn
// the other way round from schematic ones.

import { BBox } from '../../../canvas/base/math/bbox';
import {
  ArcSegment,
  Dimension,
  Footprint,
  FpText,
  GrArc,
  GrCircle,
  GrLine,
  GrPoly,
  GrRect,
  GrText,
  LineSegment,
  Pad,
  PolyArc,
  type Text,
  Via,
  Zone,
} from '../../../canvas/kicad/board';
import { At } from '../../../canvas/kicad/common';
import type { GeometryDescriptor, Register } from '../edit-item';
import {
  approxTextBBox,
  boxOfPoints,
  grownBox,
  invalidateBBox,
  mirroredAngleH,
  mirroredAngleV,
  mirrorPointH,
  mirrorPointV,
  normalizeAngle,
  rotatedAngle,
  rotatePointInPlace,
  unionBoxes,
  type XY,
} from '../geometry-common';
import { hitDistance, padWorldPosition } from '../hit-geometry';

/** move, rotate and mirror over the points an item is defined by, then whatever must follow. */
function pointTransforms<T>(points: (item: T) => XY[], after?: (item: T) => void): Partial<GeometryDescriptor<T>> {
  return {
    move: (item, d) => {
      for (const q of points(item)) {
        q.x += d.x;
        q.y += d.y;
      }
      after?.(item);
    },
    rotate: (item, c, ccw) => {
      for (const q of points(item)) rotatePointInPlace(q, c, ccw);
      after?.(item);
    },
    mirrorH: (item, cx) => {
      for (const q of points(item)) mirrorPointH(q, cx);
      after?.(item);
    },
    mirrorV: (item, cy) => {
      for (const q of points(item)) mirrorPointV(q, cy);
      after?.(item);
    },
  };
}

const hits = { hitTest: (item: unknown, p: XY, tol: number) => hitDistance(item, p, tol) !== null };

function polyPoints(pts: readonly (XY | PolyArc)[] | undefined): XY[] {
  const out: XY[] = [];
  for (const p of pts ?? []) {
    if (p instanceof PolyArc) out.push(p.start, p.mid, p.end);
    else out.push(p);
  }
  return out;
}

function rebuildPoly(poly: GrPoly): void {
  for (const p of poly.pts ?? []) if (p instanceof PolyArc) p.rebuildArcCache();
  poly.rebuildPolylineCache();
}

function rebuildZone(z: Zone): void {
  for (const p of [...(z.polygons ?? []), ...(z.filled_polygons ?? [])]) {
    rebuildPoly(p);
    invalidateBBox(p);
  }
}

const segment: GeometryDescriptor<LineSegment> = {
  bbox: (s) => grownBox(boxOfPoints([s.start, s.end]), (s.width ?? 0) / 2),
  ...hits,
  ...pointTransforms((s: LineSegment) => [s.start, s.end]),
};

const arcSegment: GeometryDescriptor<ArcSegment> = {
  bbox: (s) => grownBox(boxOfPoints([s.start, s.mid, s.end]), (s.width ?? 0) / 2),
  ...hits,
  ...pointTransforms((s: ArcSegment) => [s.start, s.mid, s.end]),
};

const viaPos = (v: Via): XY => {
  if (!v.at) v.at = new At();
  return v.at.position;
};

const via: GeometryDescriptor<Via> = {
  bbox: (v) => grownBox(boxOfPoints([viaPos(v)]), (v.size ?? 0) / 2),
  ...hits,
  ...pointTransforms((v: Via) => [viaPos(v)]),
};

const zone: GeometryDescriptor<Zone> = {
  bbox: (z) => unionBoxes((z.polygons ?? []).map((p) => boxOfPoints(p.polyline))) ?? new BBox(0, 0, 0, 0),
  ...hits,
  ...pointTransforms(
    (z: Zone) => [...(z.polygons ?? []), ...(z.filled_polygons ?? [])].flatMap((p) => polyPoints(p.pts)),
    rebuildZone,
  ),
  postClone: rebuildZone,
};

function dropChildBoxes(fp: Footprint): void {
  for (const x of [...fp.pads, ...fp.drawings, ...fp.zones, ...fp.properties.values()]) invalidateBBox(x);
}

function rebuildFootprint(fp: Footprint): void {
  fp.rebuildPadIndex();
  for (const d of fp.drawings) {
    if (d instanceof GrArc) d.rebuildArcCache();
    else if (d instanceof GrPoly) rebuildPoly(d);
  }
  for (const z of fp.zones) rebuildZone(z);
  for (const p of fp.pads) rebuildPadPrimitives(p);
}

function rebuildPadPrimitives(pad: Pad): void {
  for (const g of pad.primitives ?? []) {
    if (g instanceof GrArc) g.rebuildArcCache();
    else if (g instanceof GrPoly) rebuildPoly(g);
  }
}

const turn = (at: At | undefined, delta: number): void => {
  if (at) at.rotation = normalizeAngle(at.rotation + delta);
};

const footprint: GeometryDescriptor<Footprint> = {
  bbox: (fp) => fp.raw_bbox,
  ...hits,
  move: (fp, d) => {
    if (!fp.at) fp.at = new At();
    fp.at.position.x += d.x;
    fp.at.position.y += d.y;
    dropChildBoxes(fp);
  },
  rotate: (fp, c, ccw) => {
    if (!fp.at) fp.at = new At();
    rotatePointInPlace(fp.at.position, c, ccw);
    const before = fp.at.rotation;
    fp.at.rotation = rotatedAngle(before, ccw, true);
    const delta = ccw ? 90 : 270;
    for (const p of fp.pads) turn(p.at, delta);
    for (const d of fp.drawings) if (d instanceof FpText) turn(d.at, delta);
    for (const p of fp.properties.values()) turn(p.at, delta);
    dropChildBoxes(fp);
  },
  postClone: rebuildFootprint,
};

function padBBox(pad: Pad): BBox {
  const c = padWorldPosition(pad);
  const w = (pad.size?.x ?? 0) / 2;
  const h = (pad.size?.y ?? 0) / 2;
  const a = ((pad.at?.rotation ?? 0) * Math.PI) / 180;
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  const corners = [
    [-w, -h],
    [w, -h],
    [w, h],
    [-w, h],
  ].map(([x, y]) => ({ x: c.x + x! * cos + y! * sin, y: c.y - x! * sin + y! * cos }));
  return boxOfPoints(corners);
}

const pad: GeometryDescriptor<Pad> = {
  bbox: padBBox,
  ...hits,
  postClone: rebuildPadPrimitives,
};

const line: GeometryDescriptor<GrLine> = {
  bbox: (l) => grownBox(l.raw_bbox, (l.width ?? 0) / 2),
  ...hits,
  ...pointTransforms((l: GrLine) => [l.start, l.end]),
};

const circle: GeometryDescriptor<GrCircle> = {
  bbox: (c) => c.raw_bbox,
  ...hits,
  ...pointTransforms((c: GrCircle) => [c.center, c.end]),
};

const rect: GeometryDescriptor<GrRect> = {
  bbox: (r) => r.raw_bbox,
  ...hits,
  ...pointTransforms((r: GrRect) => [r.start, r.end]),
};

const arc: GeometryDescriptor<GrArc> = {
  bbox: (a) => a.raw_bbox,
  ...hits,
  ...pointTransforms(
    (a: GrArc) => [a.start, a.mid, a.end],
    (a) => a.rebuildArcCache(),
  ),
  postClone: (a) => a.rebuildArcCache(),
};

const polygon: GeometryDescriptor<GrPoly> = {
  bbox: (p) => p.raw_bbox,
  ...hits,
  ...pointTransforms((p: GrPoly) => polyPoints(p.pts), rebuildPoly),
  postClone: rebuildPoly,
};

function textAt(t: Text): At {
  if (!t.at) t.at = new At();
  return t.at;
}

const text: GeometryDescriptor<Text> = {
  bbox: (t) => approxTextBBox(t.text, t.at, t.effects),
  ...hits,
  move: (t, d) => {
    const p = textAt(t).position;
    p.x += d.x;
    p.y += d.y;
  },
  rotate: (t, c, ccw) => {
    const at = textAt(t);
    rotatePointInPlace(at.position, c, ccw);
    at.rotation = rotatedAngle(at.rotation, ccw, true);
  },
  mirrorH: (t, cx) => {
    const at = textAt(t);
    mirrorPointH(at.position, cx);
    at.rotation = mirroredAngleH(at.rotation);
  },
  mirrorV: (t, cy) => {
    const at = textAt(t);
    mirrorPointV(at.position, cy);
    at.rotation = mirroredAngleV(at.rotation);
  },
};

const dimension: GeometryDescriptor<Dimension> = {
  bbox: (d) => boxOfPoints(d.pts ?? []),
  ...hits,
  move: (d, by) => {
    for (const q of d.pts ?? []) {
      q.x += by.x;
      q.y += by.y;
    }
    if (d.gr_text) text.move!(d.gr_text, by);
    invalidateBBox(d.gr_text);
  },
  rotate: (d, c, ccw) => {
    for (const q of d.pts ?? []) rotatePointInPlace(q, c, ccw);
    if (d.gr_text) text.rotate!(d.gr_text, c, ccw);
    invalidateBBox(d.gr_text);
    if (d.type === 'orthogonal') d.orientation = d.orientation === 1 ? 0 : 1;
  },
};

export function registerBoardDescriptors(register: Register): void {
  register(LineSegment, segment);
  register(ArcSegment, arcSegment);
  register(Via, via);
  register(Zone, zone);
  register(Footprint, footprint);
  register(Pad, pad);
  register(GrLine, line);
  register(GrCircle, circle);
  register(GrRect, rect);
  register(GrArc, arc);
  register(GrPoly, polygon);
  register(GrText, text);
  register(FpText, text);
  register(Dimension, dimension);
}

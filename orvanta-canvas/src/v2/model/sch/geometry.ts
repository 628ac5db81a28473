// Geometry descriptors of the schematic items.

import type { BBox } from '../../../canvas/base/math/bbox';
import { At } from '../../../canvas/kicad/common';
import {
  Arc,
  Bezier,
  Bus,
  BusEntry,
  Circle,
  DirectiveLabel,
  GlobalLabel,
  HierarchicalLabel,
  Image,
  Junction,
  type LibSymbol,
  NetLabel,
  NoConnect,
  Polyline,
  Rectangle,
  RuleArea,
  SchematicSheet,
  SchematicSymbol,
  Text,
  TextBox,
  Wire,
} from '../../../canvas/kicad/schematic';
import type { GeometryDescriptor, Register } from '../edit-item';
import {
  approxTextBBox,
  boxOfPoints,
  grownBox,
  mirroredAngleH,
  mirroredAngleV,
  mirrorPointH,
  mirrorPointV,
  normalizeAngle,
  polylineHit,
  rotatedAngle,
  rotatePointInPlace,
  segmentDistance,
  distance,
  type XY,
} from '../geometry-common';

export const MIN_STROKE = 0.254;
export const BUS_ENTRY_GROW = 0.254;
export const DEFAULT_JUNCTION_DIAMETER = 0.9144;
export const NO_CONNECT_HALF = 0.635;
export const IMAGE_SIDE = 5.08;
export const FALLBACK_SYMBOL_HALF = 2.54;

function strokeHalf(item: { stroke?: { width?: number } }): number {
  return Math.max(item.stroke?.width ?? 0, MIN_STROKE) / 2;
}

interface Placed {
  at?: At;
}

function atOf(item: Placed): At {
  if (!item.at) item.at = new At();
  return item.at;
}

function moveAt(item: Placed, d: XY): void {
  const p = atOf(item).position;
  p.x += d.x;
  p.y += d.y;
}

function rotateAt(item: Placed, c: XY, ccw: boolean): void {
  const at = atOf(item);
  rotatePointInPlace(at.position, c, ccw);
  at.rotation = rotatedAngle(at.rotation, ccw, false);
}

function mirrorAtH(item: Placed, cx: number): void {
  const at = atOf(item);
  mirrorPointH(at.position, cx);
  at.rotation = mirroredAngleH(at.rotation);
}

function mirrorAtV(item: Placed, cy: number): void {
  const at = atOf(item);
  mirrorPointV(at.position, cy);
  at.rotation = mirroredAngleV(at.rotation);
}

const positionAndAngle = {
  move: moveAt,
  rotate: rotateAt,
  mirrorH: mirrorAtH,
  mirrorV: mirrorAtV,
};

function pos(item: Placed): XY {
  return item.at?.position ?? { x: 0, y: 0 };
}

const wiring: GeometryDescriptor<Wire | Bus> = {
  bbox: (w) => grownBox(boxOfPoints(w.pts), strokeHalf(w)),
  hitTest: (w, p, tol) => polylineHit(p, w.pts, tol + strokeHalf(w)),
  move: (w, d) => {
    for (const q of w.pts) {
      q.x += d.x;
      q.y += d.y;
    }
  },
  rotate: (w, c, ccw) => {
    for (const q of w.pts) rotatePointInPlace(q, c, ccw);
  },
  mirrorH: (w, cx) => {
    for (const q of w.pts) mirrorPointH(q, cx);
  },
  mirrorV: (w, cy) => {
    for (const q of w.pts) mirrorPointV(q, cy);
  },
};

function busEntryEnd(e: BusEntry): XY {
  const p = pos(e);
  return { x: p.x + (e.size?.x ?? 0), y: p.y + (e.size?.y ?? 0) };
}

const busEntry: GeometryDescriptor<BusEntry> = {
  bbox: (e) => grownBox(boxOfPoints([pos(e), busEntryEnd(e)]), BUS_ENTRY_GROW),
  hitTest: (e, p, tol) => segmentDistance(p, pos(e), busEntryEnd(e)) <= tol,
  move: moveAt,
  rotate: (e, c, ccw) => {
    rotateAt(e, c, ccw);
    if (e.size) {
      const { x, y } = e.size;
      e.size.x = ccw ? y : -y;
      e.size.y = ccw ? -x : x;
    }
  },
  mirrorH: (e, cx) => {
    mirrorAtH(e, cx);
    if (e.size) e.size.x = -e.size.x;
  },
  mirrorV: (e, cy) => {
    mirrorAtV(e, cy);
    if (e.size) e.size.y = -e.size.y;
  },
};

function junctionDiameter(j: Junction): number {
  return j.diameter ? j.diameter : DEFAULT_JUNCTION_DIAMETER;
}

const junction: GeometryDescriptor<Junction> = {
  bbox: (j) => grownBox(boxOfPoints([pos(j)]), junctionDiameter(j) / 2),
  hitTest: (j, p, tol) => distance(p, pos(j)) <= junctionDiameter(j) / 2 + tol,
  ...positionAndAngle,
};

const noConnect: GeometryDescriptor<NoConnect> = {
  bbox: (n) => grownBox(boxOfPoints([pos(n)]), NO_CONNECT_HALF),
  ...positionAndAngle,
};

const label: GeometryDescriptor<NetLabel> = {
  bbox: (l) => approxTextBBox(l.text, l.at, l.effects),
  ...positionAndAngle,
};

/** The box of a library drawing or pin in library space, or nothing for texts. */
function libItemPoints(lib: LibSymbol): XY[] {
  const pts: XY[] = [];
  for (const g of lib.drawings) {
    if (g instanceof Arc) pts.push(g.start, g.mid, g.end);
    else if (g instanceof Circle) {
      pts.push({ x: g.center.x - g.radius, y: g.center.y - g.radius });
      pts.push({ x: g.center.x + g.radius, y: g.center.y + g.radius });
    } else if (g instanceof Rectangle) pts.push(g.start, g.end);
    else if (g instanceof Polyline || g instanceof Bezier) pts.push(...g.pts);
  }
  for (const pin of lib.pins) {
    const start = pin.at?.position ?? { x: 0, y: 0 };
    const a = (normalizeAngle(pin.at?.rotation ?? 0) * Math.PI) / 180;
    const len = pin.length ?? 0;
    pts.push(start, { x: start.x + len * Math.cos(a), y: start.y + len * Math.sin(a) });
  }
  return pts;
}

/** The placed symbol's box: the library body of unit 0 and the placed unit, turned and moved (not mirrored). */
export function symbolBBox(s: SchematicSymbol): BBox {
  const lib = s.lib_symbol;
  let pts: XY[] = [];
  if (lib) {
    const unit = s.unit ?? 1;
    for (const c of lib.children) if (c.unit === 0 || c.unit === unit) pts.push(...libItemPoints(c));
    if (pts.length === 0) pts = libItemPoints(lib);
  }
  let local = boxOfPoints(pts);
  if (pts.length === 0) local = boxOfPoints([{ x: -FALLBACK_SYMBOL_HALF, y: -FALLBACK_SYMBOL_HALF }]);
  if (pts.length === 0) local.w = local.h = 2 * FALLBACK_SYMBOL_HALF;
  const steps = Math.ceil(normalizeAngle(s.at?.rotation ?? 0) / 90);
  const origin = { x: 0, y: 0 };
  const at = pos(s);
  const corners = [
    { x: local.x, y: local.y },
    { x: local.x + local.w, y: local.y },
    { x: local.x, y: local.y + local.h },
    { x: local.x + local.w, y: local.y + local.h },
  ].map((c) => {
    let q: XY = { x: c.x, y: -c.y };
    for (let i = 0; i < steps; i++) rotatePointInPlace(q, origin, true);
    q = { x: q.x + at.x, y: q.y + at.y };
    return q;
  });
  return boxOfPoints(corners);
}

function toggleMirror(s: SchematicSymbol, axis: 'x' | 'y'): void {
  const words = new Set((s.mirror ?? '').split(' ').filter(Boolean));
  if (words.has(axis)) words.delete(axis);
  else words.add(axis);
  const text = ['x', 'y'].filter((w) => words.has(w)).join(' ');
  s.mirror = text || undefined;
}

function propertyPositions(item: { properties: Map<unknown, { at?: At }> }): XY[] {
  const out: XY[] = [];
  for (const p of item.properties.values()) if (p.at) out.push(p.at.position);
  return out;
}

const symbol: GeometryDescriptor<SchematicSymbol> = {
  bbox: symbolBBox,
  move: (s, d) => {
    moveAt(s, d);
    for (const q of propertyPositions(s)) {
      q.x += d.x;
      q.y += d.y;
    }
  },
  rotate: (s, c, ccw) => {
    rotateAt(s, c, ccw);
    for (const q of propertyPositions(s)) rotatePointInPlace(q, c, ccw);
  },
  mirrorH: (s, cx) => {
    mirrorPointH(atOf(s).position, cx);
    toggleMirror(s, 'y');
    for (const q of propertyPositions(s)) mirrorPointH(q, cx);
  },
  mirrorV: (s, cy) => {
    mirrorPointV(atOf(s).position, cy);
    toggleMirror(s, 'x');
    for (const q of propertyPositions(s)) mirrorPointV(q, cy);
  },
};

const sheet: GeometryDescriptor<SchematicSheet> = {
  bbox: (s) => {
    const p = pos(s);
    return boxOfPoints([p, { x: p.x + (s.size?.x ?? 0), y: p.y + (s.size?.y ?? 0) }]);
  },
  ...positionAndAngle,
  move: (s, d) => {
    moveAt(s, d);
    for (const q of propertyPositions(s)) {
      q.x += d.x;
      q.y += d.y;
    }
  },
};

const ruleArea: GeometryDescriptor<RuleArea> = {
  bbox: (r) => boxOfPoints(r.polyline?.pts ?? []),
};

const polyline: GeometryDescriptor<Polyline> = {
  bbox: (l) => grownBox(boxOfPoints(l.pts), strokeHalf(l)),
  hitTest: (l, p, tol) => polylineHit(p, l.pts, tol + strokeHalf(l)),
};

const bezier: GeometryDescriptor<Bezier> = {
  bbox: (b) => grownBox(boxOfPoints(b.pts), strokeHalf(b)),
};
const rectangle: GeometryDescriptor<Rectangle> = {
  bbox: (r) => grownBox(boxOfPoints([r.start, r.end]), strokeHalf(r)),
};
const circle: GeometryDescriptor<Circle> = {
  bbox: (c) => grownBox(boxOfPoints([c.center]), c.radius + strokeHalf(c)),
};
const arc: GeometryDescriptor<Arc> = {
  bbox: (a) => grownBox(boxOfPoints([a.start, a.mid, a.end]), strokeHalf(a)),
};

const text: GeometryDescriptor<Text> = {
  bbox: (t) => approxTextBBox(t.text, t.at, t.effects),
  ...positionAndAngle,
};
const textBox: GeometryDescriptor<TextBox> = {
  bbox: (t) => approxTextBBox(t.text, t.at, t.effects),
};

const image: GeometryDescriptor<Image> = {
  bbox: (i) => grownBox(boxOfPoints([pos(i)]), IMAGE_SIDE / 2),
  move: moveAt,
};

export function registerSchematicDescriptors(register: Register): void {
  register(Wire, wiring);
  register(Bus, wiring);
  register(BusEntry, busEntry);
  register(Junction, junction);
  register(NoConnect, noConnect);
  register(NetLabel, label);
  register(GlobalLabel, label);
  register(HierarchicalLabel, label);
  register(DirectiveLabel, label);
  register(SchematicSymbol, symbol);
  register(SchematicSheet, sheet);
  register(RuleArea, ruleArea);
  register(Polyline, polyline);
  register(Bezier, bezier);
  register(Rectangle, rectangle);
  register(Circle, circle);
  register(Arc, arc);
  register(Text, text);
  register(TextBox, textBox);
  register(Image, image);
}

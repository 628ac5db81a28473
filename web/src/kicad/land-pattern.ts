// A validated footprint document turned into a land pattern with KiCad layer
// names, and the land pattern written as ".kicad_mod" text.

import { formatDouble, normalize, SexprWriter } from 'orvanta-canvas/v2/io';
import { FOOTPRINT_LIMIT_MM, normalizeRotation, withinLimit } from './limits';
import {
  checkOvfpRanges,
  FOOTPRINT_RANGE_TEXT,
  OvfpInputError,
  truthy,
  validateOvfpDocument,
  type OvfpLayer,
  type OvfpPad,
  type OvfpPoint,
  type OvfpShape,
  type PadShape,
  type PadType,
} from './ovfp';

/** The board file format version the footprint text is written in when no older KiCad is the target. */
export const PCB_OUTPUT_VERSION = 20260206;

/** The file format version and generator version a footprint text is written with. */
export interface FootprintFormat {
  version: number;
  generatorVersion: string;
}

/** KiCad 10's footprint format, written for KiCad 10 and newer and when no KiCad is known. */
export const KICAD10_FOOTPRINT_FORMAT: FootprintFormat = { version: PCB_OUTPUT_VERSION, generatorVersion: '10.0' };
/** The newest footprint format KiCad 9 reads. */
export const KICAD9_FOOTPRINT_FORMAT: FootprintFormat = { version: 20241229, generatorVersion: '9.0' };

/**
 * The footprint format for the KiCad a footprint is written for, given by its
 * version as KiCad detection names it ("9.0", "10.0"; only the number before
 * the first "." counts). No version (no KiCad detected) and 10 or newer give
 * KiCad 10's format. Every other version (9.x, an older one, or a text that
 * does not begin with a number) gives KiCad 9's, the oldest format written
 * here and one that every KiCad from 9 on reads; whether an older KiCad gets
 * a footprint at all is the import's decision, not the conversion's.
 */
export function footprintFormatFor(kicadVersion?: string | null): FootprintFormat {
  if (kicadVersion === undefined || kicadVersion === null) return KICAD10_FOOTPRINT_FORMAT;
  const major = /^\d+/.exec(kicadVersion);
  return major !== null && Number(major[0]) >= 10 ? KICAD10_FOOTPRINT_FORMAT : KICAD9_FOOTPRINT_FORMAT;
}

export interface Point {
  x: number;
  y: number;
}

export interface LandPad {
  number: string;
  type: PadType;
  shape: PadShape;
  center: Point;
  rotation?: number;
  size: { w: number; h: number };
  layers: string[];
  roundrectRatio?: number;
  drill?: { shape: 'circle' | 'oblong'; w: number; h: number; offsetX?: number; offsetY?: number };
  primitives?: Point[][];
}

export type LandGraphic =
  | { kind: 'line'; layer: string; start: Point; end: Point; width: number }
  | { kind: 'rect'; layer: string; start: Point; end: Point; width: number; fill: boolean }
  | { kind: 'circle'; layer: string; center: Point; end: Point; width: number; fill: boolean }
  | { kind: 'arc'; layer: string; start: Point; mid: Point; end: Point; width: number }
  | { kind: 'poly'; layer: string; pts: Point[]; width: number; fill: boolean };

export interface LandText {
  role: 'reference' | 'value' | 'user';
  text: string;
  at: Point;
  rotation?: number;
  layer: string;
  size: number;
  thickness: number;
}

export interface LandPattern {
  name: string;
  descr: string;
  tags: string;
  pads: LandPad[];
  graphics: LandGraphic[];
  texts: LandText[];
  attr: 'through_hole' | 'smd';
}

const KICAD_LAYERS: Record<OvfpLayer, string | null> = {
  'copper.front': 'F.Cu',
  'copper.back': 'B.Cu',
  'copper.all': '*.Cu',
  'silk.front': 'F.SilkS',
  'silk.back': 'B.SilkS',
  'mask.front': 'F.Mask',
  'mask.back': 'B.Mask',
  'paste.front': 'F.Paste',
  'paste.back': 'B.Paste',
  'fab.front': 'F.Fab',
  'fab.back': 'B.Fab',
  'courtyard.front': 'F.CrtYd',
  'courtyard.back': 'B.CrtYd',
  edge: 'Edge.Cuts',
  doc: null,
};

/** The KiCad layer of a document layer (as a pad's layer list names it); null for the documentation layer. */
export function kicadLayer(layer: OvfpLayer): string | null {
  return KICAD_LAYERS[layer];
}

/**
 * The KiCad layers a graphic or a text on a document layer is written on.
 * "*.Cu" is a layer set that only a pad's layer list may name: KiCad moves a
 * graphic or text on it to its "Rescue" layer, so "copper.all" gives one item
 * on each outer copper layer.
 */
export function itemLayers(layer: OvfpLayer): string[] {
  if (layer === 'copper.all') return ['F.Cu', 'B.Cu'];
  const mapped = kicadLayer(layer);
  return mapped === null ? [] : [mapped];
}

const PAIRED: Record<string, [opposite: string, merged: string]> = {
  'F.Mask': ['B.Mask', '*.Mask'],
  'B.Mask': ['F.Mask', '*.Mask'],
  'F.Paste': ['B.Paste', '*.Paste'],
  'B.Paste': ['F.Paste', '*.Paste'],
};

/**
 * Maps a pad's layers; a mask or paste layer whose other side is there too
 * becomes the both-sides layer, and repeated names collapse to their first.
 */
export function mergePadLayers(layers: readonly OvfpLayer[]): string[] {
  const mapped = layers.map(kicadLayer).filter((l): l is string => l !== null);
  const out: string[] = [];
  for (const name of mapped) {
    const pair = PAIRED[name];
    const result = pair && mapped.includes(pair[0]) ? pair[1] : name;
    if (!out.includes(result)) out.push(result);
  }
  return out;
}

const FULL_TURN_EPSILON = 0.000001;

function roundMicro(v: number): number {
  const r = Math.round(v * 1000000) / 1000000;
  return r === 0 ? 0 : r;
}

/**
 * A document arc (start, end, sweep in degrees, positive toward increasing
 * polar angle in the y-down frame) as KiCad's start/mid/end arc, or a line
 * when the sweep or the chord is zero.
 */
export function arcFromSweep(
  start: OvfpPoint,
  end: OvfpPoint,
  angle: number,
  layer: string,
  width: number,
): LandGraphic {
  if (Math.abs(angle) >= 360 - FULL_TURN_EPSILON) {
    throw new OvfpInputError(
      `ovfp: arc sweep angle ${String(angle)} spans a full turn or more \u2014 full circles must be circle shapes, not arcs`,
    );
  }
  const S = { x: start.x, y: start.y };
  const E = { x: end.x, y: end.y };
  const line: LandGraphic = { kind: 'line', layer, start: S, end: E, width };
  if (Math.abs(angle) < FULL_TURN_EPSILON) return line;

  const dx = E.x - S.x;
  const dy = E.y - S.y;
  const c = Math.hypot(dx, dy);
  const h = c / 2;
  const s = (angle * Math.PI) / 360;
  if (h === 0 || s === 0) return line;
  const mx = S.x + dx / 2;
  const my = S.y + dy / 2;
  const l = h / Math.tan(s);
  const cx = mx - (dy / c) * l;
  const cy = my + (dx / c) * l;
  const R = Math.hypot(S.x - cx, S.y - cy);
  const t = Math.atan2(S.y - cy, S.x - cx) + s;
  const mid = { x: roundMicro(cx + R * Math.cos(t)), y: roundMicro(cy + R * Math.sin(t)) };
  return { kind: 'arc', layer, start: S, mid, end: E, width };
}

const pt = (p: OvfpPoint): Point => ({ x: p.x, y: p.y });

function convertPad(p: OvfpPad): LandPad {
  const pad: LandPad = {
    number: p.number,
    type: p.type,
    shape: p.shape,
    center: pt(p.at),
    size: { w: p.size.w, h: p.size.h },
    layers: mergePadLayers(p.layers),
  };
  if (p.rotation !== undefined && p.rotation !== 0) pad.rotation = p.rotation;
  if (p.roundrectRatio !== undefined) pad.roundrectRatio = p.roundrectRatio;
  if (p.drill) {
    const drill: NonNullable<LandPad['drill']> = { shape: p.drill.shape, w: p.drill.w, h: p.drill.h };
    const off = p.drill.offset;
    if (off && (off.x !== 0 || off.y !== 0)) {
      drill.offsetX = off.x;
      drill.offsetY = off.y;
    }
    pad.drill = drill;
  }
  if (p.shape === 'custom' && p.polygon) pad.primitives = [p.polygon.map(pt)];
  return pad;
}

function convertShape(shape: OvfpShape, path: string, out: LandGraphic[]): void {
  for (const layer of itemLayers(shape.layer)) convertShapeOn(shape, path, layer, out);
}

/**
 * The arc's middle point must be held too: a sweep close to a full turn
 * takes it far beyond a short chord.
 */
function checkArcMiddle(g: LandGraphic, path: string): LandGraphic {
  if (g.kind !== 'arc') return g;
  for (const [axis, v] of [['x', g.mid.x], ['y', g.mid.y]] as const) {
    if (!withinLimit(v, FOOTPRINT_LIMIT_MM)) {
      throw new OvfpInputError(
        `ovfp: ${path}.angle takes the arc through ${axis} = ${String(v)}, beyond ${FOOTPRINT_RANGE_TEXT}`,
      );
    }
  }
  return g;
}

function convertShapeOn(shape: OvfpShape, path: string, layer: string, out: LandGraphic[]): void {
  switch (shape.kind) {
    case 'line':
      out.push({ kind: 'line', layer, start: pt(shape.start), end: pt(shape.end), width: shape.width });
      break;
    case 'polyline': {
      const pts = shape.points;
      if (pts.length < 2) break;
      for (let i = 0; i + 1 < pts.length; i++) {
        out.push({ kind: 'line', layer, start: pt(pts[i]!), end: pt(pts[i + 1]!), width: shape.width });
      }
      const first = pts[0]!;
      const last = pts[pts.length - 1]!;
      if (truthy(shape.closed) && pts.length > 2 && (first.x !== last.x || first.y !== last.y)) {
        out.push({ kind: 'line', layer, start: pt(last), end: pt(first), width: shape.width });
      }
      break;
    }
    case 'rect':
      out.push({
        kind: 'rect',
        layer,
        start: pt(shape.start),
        end: pt(shape.end),
        width: shape.width,
        fill: truthy(shape.fill),
      });
      break;
    case 'circle':
      out.push({
        kind: 'circle',
        layer,
        center: pt(shape.center),
        end: { x: shape.center.x + shape.radius, y: shape.center.y },
        width: shape.width,
        fill: truthy(shape.fill),
      });
      break;
    case 'arc':
      out.push(checkArcMiddle(arcFromSweep(shape.start, shape.end, shape.angle, layer, shape.width), path));
      break;
    case 'polygon':
      if (shape.holes !== undefined && shape.holes.length > 0) {
        throw new OvfpInputError('ovfpToLandPattern: polygon holes are not representable as fp_poly');
      }
      out.push({ kind: 'poly', layer, pts: shape.outline.map(pt), width: 0, fill: true });
      break;
  }
}

/** Validates a parsed footprint document and maps it into a land pattern. */
export function ovfpToLandPattern(value: unknown): LandPattern {
  validateOvfpDocument(value);
  const doc = value;
  checkOvfpRanges(doc);
  const texts: LandText[] = [];
  for (const t of doc.texts) {
    const role = t.role;
    if (role === 'doc') continue;
    itemLayers(t.layer).forEach((layer, i) => {
      // A footprint holds one Reference and one Value property (KiCad keeps the
      // last of two): the copy on the second layer is a user text showing the field.
      const copy = i > 0 && role !== 'user';
      const text: LandText = {
        role: copy ? 'user' : role,
        text: copy ? (role === 'reference' ? '${REFERENCE}' : '${VALUE}') : t.text,
        at: pt(t.at),
        layer,
        size: t.size,
        thickness: t.thickness,
      };
      if (t.rotation !== undefined && t.rotation !== 0) text.rotation = t.rotation;
      texts.push(text);
    });
  }
  const pads = doc.pads.map(convertPad);
  const graphics: LandGraphic[] = [];
  doc.shapes.forEach((shape, i) => convertShape(shape, `shapes[${i}]`, graphics));
  const attrs = doc.attributes;
  const throughHole =
    attrs !== null && typeof attrs === 'object' && truthy(attrs.throughHole) && !truthy(attrs.smd);
  return {
    name: doc.name,
    descr: doc.description ?? '',
    tags: doc.tags ?? '',
    pads,
    graphics,
    texts,
    attr: throughHole ? 'through_hole' : 'smd',
  };
}

function xy(w: SexprWriter, head: string, p: Point): void {
  w.open(head).number(p.x).number(p.y).close();
}

function stroke(w: SexprWriter, width: number): void {
  w.open('stroke').numberPair('width', width).open('type').atom('solid').close().close();
}

/**
 * A rotation as the footprint text holds it: within [0, 360) as written.
 * A remainder a hair below a whole turn would be written "360": it is 0.
 */
export function footprintRotation(degrees: number): number {
  const r = normalizeRotation(degrees);
  return formatDouble(r) === '360' ? 0 : r;
}

/** Whether a KiCad layer lies on the back of the board ("B.Cu", "B.SilkS", ...). */
function isBackLayer(layer: string): boolean {
  return layer.startsWith('B.');
}

function writeText(w: SexprWriter, t: LandText): void {
  if (t.role === 'user') w.open('fp_text').atom('user').string(t.text);
  else w.open('property').string(t.role === 'reference' ? 'Reference' : 'Value').string(t.text);
  w.open('at').number(t.at.x).number(t.at.y).number(footprintRotation(t.rotation ?? 0)).close();
  w.stringPair('layer', t.layer);
  w.open('effects').open('font');
  w.open('size').number(t.size).number(t.size).close();
  w.numberPair('thickness', t.thickness);
  w.close();
  // Read from the back of the board, as KiCad writes a text on a back layer.
  if (isBackLayer(t.layer)) w.open('justify').atom('mirror').close();
  w.close();
  w.close();
}

function writeGraphic(w: SexprWriter, g: LandGraphic): void {
  switch (g.kind) {
    case 'line':
      w.open('fp_line');
      xy(w, 'start', g.start);
      xy(w, 'end', g.end);
      stroke(w, g.width);
      break;
    case 'rect':
      w.open('fp_rect');
      xy(w, 'start', g.start);
      xy(w, 'end', g.end);
      stroke(w, g.width);
      w.boolPair('fill', g.fill);
      break;
    case 'arc':
      w.open('fp_arc');
      xy(w, 'start', g.start);
      xy(w, 'mid', g.mid);
      xy(w, 'end', g.end);
      stroke(w, g.width);
      break;
    case 'poly':
      w.open('fp_poly').open('pts');
      for (const p of g.pts) xy(w, 'xy', p);
      w.close();
      stroke(w, g.width);
      w.boolPair('fill', g.fill);
      break;
    case 'circle':
      w.open('fp_circle');
      xy(w, 'center', g.center);
      xy(w, 'end', g.end);
      stroke(w, g.width);
      w.boolPair('fill', g.fill);
      break;
  }
  w.stringPair('layer', g.layer).close();
}

function writePad(w: SexprWriter, p: LandPad): void {
  w.open('pad').string(p.number).atom(p.type).atom(p.shape);
  w.open('at').number(p.center.x).number(p.center.y);
  const rotation = footprintRotation(p.rotation ?? 0);
  if (rotation !== 0) w.number(rotation);
  w.close();
  w.open('size').number(p.size.w).number(p.size.h).close();
  if (p.drill) {
    const d = p.drill;
    w.open('drill');
    if (d.shape === 'oblong') w.atom('oval');
    w.number(d.w);
    if (d.shape === 'oblong' && d.h !== d.w) w.number(d.h);
    if (d.offsetX !== undefined && d.offsetY !== undefined) {
      w.open('offset').number(d.offsetX).number(d.offsetY).close();
    }
    w.close();
  }
  w.open('layers');
  for (const layer of p.layers) w.string(layer);
  w.close();
  if (p.shape === 'roundrect' && p.roundrectRatio !== undefined) w.numberPair('roundrect_rratio', p.roundrectRatio);
  if (p.shape === 'custom') {
    w.open('options').open('clearance').atom('outline').close().open('anchor').atom('rect').close().close();
    w.open('primitives');
    for (const poly of p.primitives ?? []) {
      w.open('gr_poly').open('pts');
      for (const q of poly) xy(w, 'xy', q);
      w.close().numberPair('width', 0).boolPair('fill', true).close();
    }
    w.close();
  }
  w.close();
}

/**
 * Writes a land pattern as the text of a ".kicad_mod" footprint file, in the
 * format of the KiCad version given (`footprintFormatFor`; KiCad 10's when none).
 */
export function landPatternToKicadMod(lp: LandPattern, kicadVersion?: string | null): string {
  const format = footprintFormatFor(kicadVersion);
  const w = new SexprWriter();
  w.open('footprint').string(lp.name);
  w.integerPair('version', format.version);
  w.stringPair('generator', 'orvanta-ipc-wizard');
  w.stringPair('generator_version', format.generatorVersion);
  w.stringPair('layer', 'F.Cu');
  if (lp.descr !== '') w.stringPair('descr', lp.descr);
  if (lp.tags !== '') w.stringPair('tags', lp.tags);
  for (const t of lp.texts) if (t.role !== 'user') writeText(w, t);
  w.open('attr').atom(lp.attr || 'smd').close();
  for (const g of lp.graphics) writeGraphic(w, g);
  for (const t of lp.texts) if (t.role === 'user') writeText(w, t);
  for (const p of lp.pads) writePad(w, p);
  w.boolPair('embedded_fonts', false);
  w.close();
  return normalize(w.text());
}

/** Validates, converts and writes a parsed footprint document for the KiCad version given. */
export function ovfpToKicadMod(value: unknown, kicadVersion?: string | null): string {
  return landPatternToKicadMod(ovfpToLandPattern(value), kicadVersion);
}

export interface FootprintPreview {
  text: string | null;
  error: string | null;
}

/** The footprint text for the preview, or the error text to show instead. */
export function footprintPreviewText(ovfp: string): FootprintPreview {
  try {
    return { text: ovfpToKicadMod(JSON.parse(ovfp)), error: null };
  } catch (err) {
    return {
      text: null,
      error: 'Could not render footprint: ' + (err instanceof Error ? err.message : String(err)),
    };
  }
}

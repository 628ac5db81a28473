// The catalog's footprint document ("ovfp") and its structural check.
//
// Units are millimetres in KiCad's footprint frame (y down); angles degrees.
// The check tests presence, types, finiteness and word sets, not geometry,
// and stops at the first violation.

import { FOOTPRINT_LIMIT_MM, withinLimit } from './limits';
import { MAX_NESTING, nestsDeeperThan } from './nesting';

export class OvfpInputError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'OvfpInputError';
  }
}

export const PAD_TYPES = ['smd', 'thru_hole', 'np_thru_hole'] as const;
export const PAD_SHAPES = ['rect', 'roundrect', 'circle', 'oval', 'custom'] as const;
export const OVFP_LAYERS = [
  'copper.front',
  'copper.back',
  'copper.all',
  'silk.front',
  'silk.back',
  'mask.front',
  'mask.back',
  'paste.front',
  'paste.back',
  'fab.front',
  'fab.back',
  'courtyard.front',
  'courtyard.back',
  'doc',
  'edge',
] as const;
export const DRILL_SHAPES = ['circle', 'oblong'] as const;
export const SHAPE_KINDS = ['line', 'polyline', 'rect', 'circle', 'arc', 'polygon'] as const;
export const TEXT_ROLES = ['reference', 'value', 'user', 'doc'] as const;

export type PadType = (typeof PAD_TYPES)[number];
export type PadShape = (typeof PAD_SHAPES)[number];
export type OvfpLayer = (typeof OVFP_LAYERS)[number];
export type DrillShape = (typeof DRILL_SHAPES)[number];
export type ShapeKind = (typeof SHAPE_KINDS)[number];
export type TextRole = (typeof TEXT_ROLES)[number];

export interface OvfpPoint {
  x: number;
  y: number;
}

export interface OvfpDrill {
  shape: DrillShape;
  w: number;
  h: number;
  offset?: OvfpPoint;
}

export interface OvfpPad {
  number: string;
  type: PadType;
  shape: PadShape;
  at: OvfpPoint;
  rotation?: number;
  size: { w: number; h: number };
  roundrectRatio?: number;
  layers: OvfpLayer[];
  drill?: OvfpDrill;
  polygon?: OvfpPoint[];
}

interface ShapeBase {
  layer: OvfpLayer;
}

export type OvfpShape =
  | (ShapeBase & { kind: 'line'; start: OvfpPoint; end: OvfpPoint; width: number })
  | (ShapeBase & { kind: 'rect'; start: OvfpPoint; end: OvfpPoint; width: number; fill?: unknown })
  | (ShapeBase & { kind: 'polyline'; points: OvfpPoint[]; width: number; closed?: unknown })
  | (ShapeBase & { kind: 'circle'; center: OvfpPoint; radius: number; width: number; fill?: unknown })
  | (ShapeBase & { kind: 'arc'; start: OvfpPoint; end: OvfpPoint; angle: number; width: number })
  | (ShapeBase & { kind: 'polygon'; outline: OvfpPoint[]; holes?: OvfpPoint[][] });

export interface OvfpText {
  role: TextRole;
  text: string;
  at: OvfpPoint;
  rotation?: number;
  layer: OvfpLayer;
  size: number;
  thickness: number;
}

export interface OvfpDocument {
  name: string;
  description?: string;
  tags?: string;
  pads: OvfpPad[];
  shapes: OvfpShape[];
  texts: OvfpText[];
  attributes?: { throughHole?: unknown; smd?: unknown };
}

/** Anything other than false, null, undefined, 0 or the empty string. */
export function truthy(value: unknown): boolean {
  return !(value === false || value === null || value === undefined || value === 0 || value === '');
}

/** A value as compact JSON text: a missing key is "undefined", a non-finite number null. */
function show(value: unknown): string {
  const text = JSON.stringify(value);
  return text === undefined ? 'undefined' : text;
}

function fail(message: string): never {
  throw new OvfpInputError('ovfp: ' + message);
}

type Obj = Record<string, unknown>;

function has(obj: Obj, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(obj, key);
}

function get(obj: Obj, key: string): unknown {
  return has(obj, key) ? obj[key] : undefined;
}

function checkObject(value: unknown, path: string): Obj {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    fail(`${path} must be an object, got ${show(value)}`);
  }
  return value as Obj;
}

function checkArray(value: unknown, path: string): unknown[] {
  if (!Array.isArray(value)) fail(`${path} must be an array (required by the ovfp schema), got ${show(value)}`);
  return value;
}

function checkString(value: unknown, path: string): void {
  if (typeof value !== 'string') fail(`${path} must be a string, got ${show(value)}`);
}

function checkFinite(value: unknown, path: string): void {
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    fail(`${path} must be a finite number, got ${show(value)}`);
  }
}

function checkWord(value: unknown, path: string, setName: string, words: readonly string[]): void {
  if (typeof value !== 'string' || !words.includes(value)) {
    fail(`${path} has unknown ${setName} ${show(value)} \u2014 expected one of: ${words.join(', ')}`);
  }
}

function checkPoint(value: unknown, path: string): void {
  const p = checkObject(value, path);
  checkFinite(get(p, 'x'), `${path}.x`);
  checkFinite(get(p, 'y'), `${path}.y`);
}

function checkPoints(value: unknown, path: string): unknown[] {
  const list = checkArray(value, path);
  list.forEach((p, i) => checkPoint(p, `${path}[${i}]`));
  return list;
}

function checkPad(value: unknown, path: string): void {
  const pad = checkObject(value, path);
  checkString(get(pad, 'number'), `${path}.number`);
  checkWord(get(pad, 'type'), `${path}.type`, 'pad type', PAD_TYPES);
  checkWord(get(pad, 'shape'), `${path}.shape`, 'pad shape', PAD_SHAPES);
  checkPoint(get(pad, 'at'), `${path}.at`);

  if (has(pad, 'rotation')) checkFinite(pad.rotation, `${path}.rotation`);
  const size = checkObject(get(pad, 'size'), `${path}.size`);
  checkFinite(get(size, 'w'), `${path}.size.w`);
  checkFinite(get(size, 'h'), `${path}.size.h`);
  if (has(pad, 'roundrectRatio')) checkFinite(pad.roundrectRatio, `${path}.roundrectRatio`);

  const layers = checkArray(get(pad, 'layers'), `${path}.layers`);
  layers.forEach((layer, i) => {
    const lp = `${path}.layers[${i}]`;
    checkWord(layer, lp, 'layer', OVFP_LAYERS);
    if (layer === 'doc') fail(`${lp} is "doc" \u2014 a pad cannot sit on the doc layer`);
  });

  if (has(pad, 'drill')) {
    const drill = checkObject(pad.drill, `${path}.drill`);
    checkWord(get(drill, 'shape'), `${path}.drill.shape`, 'drill shape', DRILL_SHAPES);
    checkFinite(get(drill, 'w'), `${path}.drill.w`);
    checkFinite(get(drill, 'h'), `${path}.drill.h`);
    if (has(drill, 'offset')) checkPoint(drill.offset, `${path}.drill.offset`);
  }

  let polygonLength = 0;
  if (has(pad, 'polygon')) polygonLength = checkPoints(pad.polygon, `${path}.polygon`).length;
  if (pad.shape === 'custom' && polygonLength < 3) {
    fail(`${path} custom pad ${show(pad.number)} has no polygon outline`);
  }
}

function checkShape(value: unknown, path: string): void {
  const shape = checkObject(value, path);
  const kind = get(shape, 'kind');
  checkWord(kind, `${path}.kind`, 'shape kind', SHAPE_KINDS);
  checkWord(get(shape, 'layer'), `${path}.layer`, 'layer', OVFP_LAYERS);
  const point = (key: string): void => checkPoint(get(shape, key), `${path}.${key}`);
  const finite = (key: string): void => checkFinite(get(shape, key), `${path}.${key}`);
  switch (kind as ShapeKind) {
    case 'line':
    case 'rect':
      point('start');
      point('end');
      finite('width');
      break;
    case 'polyline':
      checkPoints(get(shape, 'points'), `${path}.points`);
      finite('width');
      break;
    case 'circle':
      point('center');
      finite('radius');
      finite('width');
      break;
    case 'arc':
      point('start');
      point('end');
      finite('angle');
      finite('width');
      break;
    case 'polygon':
      checkPoints(get(shape, 'outline'), `${path}.outline`);
      if (has(shape, 'holes')) {
        const holes = checkArray(shape.holes, `${path}.holes`);
        holes.forEach((hole, i) => checkPoints(hole, `${path}.holes[${i}]`));
      }
      break;
  }
}

function checkText(value: unknown, path: string): void {
  const text = checkObject(value, path);
  checkWord(get(text, 'role'), `${path}.role`, 'text role', TEXT_ROLES);
  checkString(get(text, 'text'), `${path}.text`);
  checkPoint(get(text, 'at'), `${path}.at`);
  if (has(text, 'rotation')) checkFinite(text.rotation, `${path}.rotation`);
  checkWord(get(text, 'layer'), `${path}.layer`, 'layer', OVFP_LAYERS);
  checkFinite(get(text, 'size'), `${path}.size`);
  checkFinite(get(text, 'thickness'), `${path}.thickness`);
}

/**
 * Checks a parsed footprint document; throws an `OvfpInputError` naming the
 * first violation by its path. Changes nothing.
 */
export function validateOvfpDocument(value: unknown): asserts value is OvfpDocument {
  if (nestsDeeperThan(value, MAX_NESTING)) fail(`document nests arrays and objects deeper than ${MAX_NESTING} levels`);
  const doc = checkObject(value, 'document');
  checkString(get(doc, 'name'), 'doc "name"');
  if (has(doc, 'description')) checkString(doc.description, 'doc "description"');
  if (has(doc, 'tags')) checkString(doc.tags, 'doc "tags"');
  checkArray(get(doc, 'pads'), 'doc "pads"').forEach((pad, i) => checkPad(pad, `pads[${i}]`));
  checkArray(get(doc, 'shapes'), 'doc "shapes"').forEach((shape, i) => checkShape(shape, `shapes[${i}]`));
  checkArray(get(doc, 'texts'), 'doc "texts"').forEach((text, i) => checkText(text, `texts[${i}]`));
}

/** The range of footprint numbers KiCad holds, as the messages give it. */
export const FOOTPRINT_RANGE_TEXT = `\u00b1${FOOTPRINT_LIMIT_MM} mm (what KiCad holds)`;

function checkRange(value: number, path: string): void {
  if (!withinLimit(value, FOOTPRINT_LIMIT_MM)) fail(`${path} must lie within ${FOOTPRINT_RANGE_TEXT}, got ${show(value)}`);
}

function checkPointRange(p: OvfpPoint, path: string): void {
  checkRange(p.x, `${path}.x`);
  checkRange(p.y, `${path}.y`);
}

function checkPointsRange(points: readonly OvfpPoint[], path: string): void {
  points.forEach((p, i) => checkPointRange(p, `${path}[${i}]`));
}

/**
 * Checks that every coordinate and size of a valid document that reaches the
 * footprint text lies within what KiCad holds (`FOOTPRINT_LIMIT_MM`); throws
 * an `OvfpInputError` naming the first that does not. What the text leaves
 * out (the doc layer, a hole list, the outline of a pad that is not custom)
 * is not looked at.
 */
export function checkOvfpRanges(doc: OvfpDocument): void {
  doc.pads.forEach((pad, i) => {
    const path = `pads[${i}]`;
    checkPointRange(pad.at, `${path}.at`);
    checkRange(pad.size.w, `${path}.size.w`);
    checkRange(pad.size.h, `${path}.size.h`);
    if (pad.drill) {
      checkRange(pad.drill.w, `${path}.drill.w`);
      checkRange(pad.drill.h, `${path}.drill.h`);
      if (pad.drill.offset) checkPointRange(pad.drill.offset, `${path}.drill.offset`);
    }
    if (pad.shape === 'custom' && pad.polygon) checkPointsRange(pad.polygon, `${path}.polygon`);
  });
  doc.shapes.forEach((shape, i) => {
    const path = `shapes[${i}]`;
    if (shape.layer === 'doc') return;
    switch (shape.kind) {
      case 'line':
      case 'rect':
      case 'arc':
        checkPointRange(shape.start, `${path}.start`);
        checkPointRange(shape.end, `${path}.end`);
        break;
      case 'polyline':
        checkPointsRange(shape.points, `${path}.points`);
        break;
      case 'circle':
        checkPointRange(shape.center, `${path}.center`);
        checkRange(shape.radius, `${path}.radius`);
        // the circle is written through its centre and the point a radius to the right of it
        checkRange(shape.center.x + shape.radius, `${path}.center.x + radius`);
        break;
      case 'polygon':
        checkPointsRange(shape.outline, `${path}.outline`);
        return; // a polygon has no width of its own
    }
    checkRange(shape.width, `${path}.width`);
  });
  doc.texts.forEach((text, i) => {
    const path = `texts[${i}]`;
    if (text.role === 'doc' || text.layer === 'doc') return;
    checkPointRange(text.at, `${path}.at`);
    checkRange(text.size, `${path}.size`);
    checkRange(text.thickness, `${path}.thickness`);
  });
}

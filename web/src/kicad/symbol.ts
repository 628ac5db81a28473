// The catalog's schematic symbol (one JSON record per line, catalog units,
// y upward) turned into a KiCad symbol library with one symbol of two units:
// the graphics and the pins.

import { SYMBOL_LIMIT_MM, withinLimit } from './limits';
import { MAX_NESTING, nestsDeeperThan } from './nesting';

/** The error of catalog symbol records that the conversion refuses to read. */
export class SymbolInputError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'SymbolInputError';
  }
}

/** One catalog unit in millimetres. */
const UNIT_MM = 0.254;

export interface SymbolRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface SymbolCircle {
  cx: number;
  cy: number;
  r: number;
}

export interface SymbolPoint {
  x: number;
  y: number;
}

export interface SymbolPolyline {
  points: SymbolPoint[];
}

export interface SymbolPin {
  number: string;
  name: string;
  x: number;
  y: number;
  length: number;
  rotation: number;
}

export interface CatalogSymbol {
  name: string;
  designator: string;
  rects: SymbolRect[];
  circles: SymbolCircle[];
  polylines: SymbolPolyline[];
  pins: SymbolPin[];
}

/** Optional properties of an imported symbol (sourcing and documentation). */
export interface SymbolFields {
  datasheet?: string | undefined;
  description?: string | undefined;
  manufacturer?: string | undefined;
  mpn?: string | undefined;
  distributorLink1?: string | undefined;
  distributorLink2?: string | undefined;
  lcscPartNumber?: string | undefined;
}

/** The text form of a record value: strings as they are, numbers shortest. */
function textOf(value: unknown): string {
  if (value === undefined || value === null) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

/**
 * The numeric conversion of a record value; NaN when it does not convert.
 * Strings holding a number convert (the empty string to 0), null and false
 * give 0, true 1; an empty array 0 and a one-element array its element's text.
 */
function numberOf(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string') return Number(value);
  if (value === null || value === false) return 0;
  if (value === true) return 1;
  if (Array.isArray(value)) {
    if (value.length === 0) return 0;
    if (value.length === 1) return Number(textOf(value[0]));
  }
  return NaN;
}

function field(record: unknown[], index: number, fallback = 0): number {
  if (index >= record.length) return fallback;
  const n = numberOf(record[index]);
  return Number.isFinite(n) ? n : fallback;
}

function polyPoints(record: unknown[]): SymbolPoint[] {
  const start = typeof record[1] === 'string' ? 2 : 1;
  const rest = record.slice(start);
  const list = rest.find((item): item is unknown[] => Array.isArray(item));
  const points: SymbolPoint[] = [];
  if (list) {
    for (let i = 0; i + 1 < list.length; i += 2) {
      const x = numberOf(list[i]);
      const y = numberOf(list[i + 1]);
      if (Number.isFinite(x) && Number.isFinite(y)) points.push({ x: x * UNIT_MM, y: y * UNIT_MM });
    }
  } else {
    for (let i = 0; i + 1 < rest.length; i += 2) {
      const x = numberOf(rest[i]);
      const y = numberOf(rest[i + 1]);
      if (!Number.isFinite(x) || !Number.isFinite(y)) break;
      points.push({ x: x * UNIT_MM, y: y * UNIT_MM });
    }
  }
  return points;
}

interface RawPin {
  id: string;
  line: number;
  x: number;
  y: number;
  length: number;
  /** The rotation field as the record holds it. */
  rotation: unknown;
}

/** A record value as a message shows it: strings quoted, numbers as JavaScript writes them. */
function shown(value: unknown): string {
  return typeof value === 'number' ? String(value) : JSON.stringify(value);
}

const RANGE_TEXT = `\u00b1${SYMBOL_LIMIT_MM} mm (what KiCad holds)`;

/** Refuses a coordinate or size (in millimetres) beyond what KiCad holds in a symbol. */
function checkRange(line: number, item: string, field: string, mm: number): void {
  if (!withinLimit(mm, SYMBOL_LIMIT_MM)) {
    throw new SymbolInputError(
      `symbol ndjson: line ${line}: ${item} ${field} must lie within ${RANGE_TEXT}, got ${formatSymbolNumber(mm)} mm`,
    );
  }
}

/** A record named by its tag and, when it has one, its id. */
function recordName(r: unknown[]): string {
  return typeof r[1] === 'string' && r[1] !== '' ? `${String(r[0])} ${JSON.stringify(r[1])}` : String(r[0]);
}

/** A pin as a message names it: its number and name, or its record id when it has no number. */
function pinName(pin: { id: string; number: string; name: string }): string {
  const named = pin.name !== '' && pin.name !== pin.number ? ` (${JSON.stringify(pin.name)})` : '';
  return pin.number !== '' ? `pin ${JSON.stringify(pin.number)}${named}` : `pin with id ${JSON.stringify(pin.id)}${named}`;
}

/**
 * The rotation of a pin, whose direction must come to 0, 90, 180 or 270
 * degrees once normalised (KiCad refuses the whole library otherwise).
 */
function pinRotation(pin: RawPin, label: string): number {
  const value = numberOf(pin.rotation);
  const where = `symbol ndjson: line ${pin.line}: ${label}`;
  if (!Number.isFinite(value)) {
    throw new SymbolInputError(`${where}: its rotation ${shown(pin.rotation)} is not a finite number`);
  }
  const direction = normalizePinRotation(value);
  if (direction % 90 !== 0) {
    const from = direction === value ? '' : ` (rotation ${shown(pin.rotation)})`;
    throw new SymbolInputError(
      `${where} points at ${direction} degrees${from}; a KiCad pin points at 0, 90, 180 or 270 degrees`,
    );
  }
  return value;
}

/**
 * Reads the catalog's symbol records. Unreadable or unknown lines are
 * skipped; a `SymbolInputError` refuses a record nested deeper than
 * `MAX_NESTING`, a coordinate or size beyond what KiCad holds
 * (`SYMBOL_LIMIT_MM`), and a pin whose rotation does not come to a right angle.
 */
export function parseCatalogSymbol(ndjson: string): CatalogSymbol {
  let partName = '';
  let designator = '';
  const rects: SymbolRect[] = [];
  const circles: SymbolCircle[] = [];
  const polylines: SymbolPolyline[] = [];
  const rawPins: RawPin[] = [];
  const pinNames = new Map<string, string>();
  const pinNumbers = new Map<string, string>();

  const lines = ndjson.split('\n');
  for (const [index, rawLine] of lines.entries()) {
    const lineNumber = index + 1;
    const line = rawLine.trim();
    if (line === '') continue;
    let record: unknown;
    try {
      record = JSON.parse(line);
    } catch {
      continue;
    }
    if (nestsDeeperThan(record, MAX_NESTING)) {
      throw new SymbolInputError(
        `symbol ndjson: line ${index + 1} nests arrays and objects deeper than ${MAX_NESTING} levels`,
      );
    }
    if (!Array.isArray(record) || record.length === 0) continue;
    const r: unknown[] = record;
    switch (r[0]) {
      case 'PART':
        partName = textOf(r[1]);
        break;
      case 'ATTR': {
        if (r.length < 5) break;
        const name = textOf(r[3]);
        const value = textOf(r[4]);
        if (!r[2]) {
          if (name === 'Designator') designator = value;
        } else {
          const owner = textOf(r[2]);
          if (name === 'NAME') pinNames.set(owner, value);
          else if (name === 'NUMBER') pinNumbers.set(owner, value);
        }
        break;
      }
      case 'RECT': {
        if (r.length < 6) break;
        const x1 = field(r, 2) * UNIT_MM;
        const y1 = field(r, 3) * UNIT_MM;
        const x2 = field(r, 4) * UNIT_MM;
        const y2 = field(r, 5) * UNIT_MM;
        for (const [name, v] of [['x1', x1], ['y1', y1], ['x2', x2], ['y2', y2]] as const) {
          checkRange(lineNumber, recordName(r), name, v);
        }
        rects.push({
          x: Math.min(x1, x2),
          y: Math.min(y1, y2),
          width: Math.abs(x2 - x1),
          height: Math.abs(y2 - y1),
        });
        break;
      }
      case 'CIRCLE':
      case 'ELLIPSE': {
        if (r.length < (r[0] === 'CIRCLE' ? 4 : 6)) break;
        const circle = {
          cx: field(r, 2) * UNIT_MM,
          cy: field(r, 3) * UNIT_MM,
          r: (r[0] === 'CIRCLE' ? field(r, 4, 1) : Math.max(field(r, 4), field(r, 5))) * UNIT_MM,
        };
        checkRange(lineNumber, recordName(r), 'centre x', circle.cx);
        checkRange(lineNumber, recordName(r), 'centre y', circle.cy);
        checkRange(lineNumber, recordName(r), 'radius', circle.r);
        circles.push(circle);
        break;
      }
      case 'POLY': {
        if (r.length < 3) break;
        const points = polyPoints(r);
        points.forEach((p, i) => {
          checkRange(lineNumber, recordName(r), `point ${i + 1} x`, p.x);
          checkRange(lineNumber, recordName(r), `point ${i + 1} y`, p.y);
        });
        if (points.length > 0) polylines.push({ points });
        break;
      }
      case 'PIN':
        if (r.length < 8) break;
        rawPins.push({
          id: textOf(r[1]),
          line: lineNumber,
          x: field(r, 4) * UNIT_MM,
          y: field(r, 5) * UNIT_MM,
          length: field(r, 6, 10) * UNIT_MM,
          rotation: r[7],
        });
        break;
      default:
        break;
    }
  }

  const dot = partName.lastIndexOf('.');
  const name = dot >= 0 ? partName.slice(0, dot) : partName;
  const pins = rawPins.map((p): SymbolPin => {
    const number = pinNumbers.get(p.id) ?? '';
    const named = pinNames.get(p.id) ?? '';
    const pinTitle = named === '' ? number : named;
    const label = pinName({ id: p.id, number, name: pinTitle });
    checkRange(p.line, label, 'x', p.x);
    checkRange(p.line, label, 'y', p.y);
    checkRange(p.line, label, 'length', p.length);
    return { number, name: pinTitle, x: p.x, y: p.y, length: p.length, rotation: pinRotation(p, label) };
  });
  return { name, designator, rects, circles, polylines, pins };
}

/**
 * Cleans a symbol name for KiCad: runs of whitespace and of the characters
 * KiCad refuses in a library item name (":" splits a library id; "/", "\",
 * '"', "<", ">" and control characters are invalid) become one "_". A single
 * such name makes KiCad reject the whole library.
 */
export function cleanSymbolName(name: string): string {
  return name.replace(/[\s/\\:"<>\x00-\x1f]+/gu, '_');
}

function symbolNameOf(parsedName: string, defaultName: string): string {
  return cleanSymbolName(parsedName || defaultName || 'SYM');
}

/** The name the symbol gets in the library (also the import's symbol name). */
export function catalogSymbolName(ndjson: string, defaultName = 'SYM'): string {
  return symbolNameOf(parseCatalogSymbol(ndjson).name, defaultName);
}

/**
 * Writes a symbol number rounded to 4 decimal places (KiCad's own precision
 * for schematic files) in its shortest decimal form.
 */
export function formatSymbolNumber(value: number): string {
  if (!Number.isFinite(value)) return '0';
  // toFixed rounds the exact value, ties away from zero; from 1e21 on every
  // double is an integer already.
  const rounded = Math.abs(value) < 1e21 ? Number(value.toFixed(4)) : value;
  return String(rounded); // String(-0) is "0"
}

/**
 * Escapes a text for a quoted symbol-library string. Line feed and carriage
 * return must be escaped too: KiCad's reader stops at a raw line break inside
 * a string and the whole library fails to load.
 */
export function escapeSymbolText(text: string): string {
  return text.replace(/[\\"\n\r]/g, (ch) => {
    switch (ch) {
      case '\n':
        return '\\n';
      case '\r':
        return '\\r';
      default:
        return '\\' + ch;
    }
  });
}

/** Rounds to the nearest integer degree (halves up) and reduces into 0..359. */
export function normalizePinRotation(rotation: number): number {
  const r = Math.round(rotation) % 360;
  const a = r < 0 ? r + 360 : r;
  return a === 0 ? 0 : a; // no negative zero
}

const num = formatSymbolNumber;
const esc = escapeSymbolText;

function propertyLines(name: string, value: string, id: number, y: number, shown: boolean): string[] {
  const effects = shown ? '(effects (font (size 1.27 1.27)))' : '(effects (font (size 1.27 1.27)) hide)';
  return [
    `\t\t\t(property "${esc(name)}" "${esc(value)}" (id ${id}) (at 0 ${num(y)} 0)`,
    `\t\t\t\t${effects}`,
    '\t\t\t)',
  ];
}

const OPTIONAL_PROPERTIES: ReadonlyArray<[string, keyof SymbolFields]> = [
  ['Description', 'description'],
  ['Manufacturer', 'manufacturer'],
  ['MPN', 'mpn'],
  ['Distributor Link 1', 'distributorLink1'],
  ['Distributor Link 2', 'distributorLink2'],
  ['LCSC Part Number', 'lcscPartNumber'],
];

const STROKE = '(stroke (width 0.254) (type default))';

/** Converts the catalog's symbol records into the text of a ".kicad_sym" library. */
export function ndjsonToKicadSym(
  ndjson: string,
  defaultName = 'SYM',
  footprint = '',
  fields?: SymbolFields,
): string {
  const sym = parseCatalogSymbol(ndjson);
  const n = esc(symbolNameOf(sym.name, defaultName));
  const reference = sym.designator.replace(/\?+$/, '') || 'U';

  const out: string[] = [
    '(kicad_symbol_lib',
    '\t(version 20211123)',
    '\t(generator "orvanta")',
    `\t\t(symbol "${n}" (pin_names (offset 1.016)) (in_bom yes) (on_board yes)`,
  ];
  out.push(...propertyLines('Reference', reference, 0, -2.54, false));
  out.push(...propertyLines('Value', sym.name, 1, 2.54, true));
  out.push(...propertyLines('Footprint', footprint, 2, 5.08, false));
  out.push(...propertyLines('Datasheet', fields?.datasheet ?? '', 3, 7.62, false));
  let id = 4;
  for (const [name, key] of OPTIONAL_PROPERTIES) {
    const value = fields?.[key];
    if (value === undefined || value === '') continue;
    out.push(...propertyLines(name, value, id, 10.16 + (id - 4) * 2.54, false));
    id += 1;
  }

  out.push(`\t\t\t(symbol "${n}_0_1"`);
  for (const r of sym.rects) {
    out.push(
      `\t\t\t\t(rectangle (start ${num(r.x)} ${num(-r.y)}) (end ${num(r.x + r.width)} ${num(-(r.y + r.height))}) ` +
        `${STROKE} (fill (type background)))`,
    );
  }
  for (const c of sym.circles) {
    out.push(`\t\t\t\t(circle (center ${num(c.cx)} ${num(-c.cy)}) (radius ${num(c.r)}) ${STROKE} (fill (type none)))`);
  }
  for (const p of sym.polylines) {
    const pts = p.points.map((pt) => `(xy ${num(pt.x)} ${num(-pt.y)})`).join(' ');
    out.push(`\t\t\t\t(polyline (pts ${pts}) ${STROKE} (fill (type none)))`);
  }
  out.push('\t\t\t)');

  out.push(`\t\t\t(symbol "${n}_1_1"`);
  for (const pin of sym.pins) {
    out.push(
      `\t\t\t\t(pin unspecified line (at ${num(pin.x)} ${num(-pin.y)} ${normalizePinRotation(pin.rotation)}) ` +
        `(length ${num(pin.length)})`,
      `\t\t\t\t\t(name "${esc(pin.name)}" (effects (font (size 1.27 1.27))))`,
      `\t\t\t\t\t(number "${esc(pin.number)}" (effects (font (size 1.27 1.27))))`,
      '\t\t\t\t)',
    );
  }
  out.push('\t\t\t)', '\t\t)');
  return out.join('\n') + '\n)\n';
}

export interface PreviewText {
  text: string | null;
  error: string | null;
}

/** The symbol library text for the preview, or the error text to show instead. */
export function symbolPreviewText(ndjson: string, defaultName = 'SYM'): PreviewText {
  try {
    return { text: ndjsonToKicadSym(ndjson, defaultName), error: null };
  } catch (err) {
    return { text: null, error: 'Could not render symbol: ' + (err instanceof Error ? err.message : String(err)) };
  }
}

// The catalog's schematic symbol (one JSON record per line, catalog units,
// y upward) turned into a KiCad symbol library with one symbol of two units:
// the graphics and the pins.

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
  x: number;
  y: number;
  length: number;
  rotation: number;
}

/**
 * Reads the catalog's symbol records. Unreadable or unknown lines are
 * skipped; a record nested deeper than `MAX_NESTING` throws a `SymbolInputError`.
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
        rects.push({
          x: Math.min(x1, x2),
          y: Math.min(y1, y2),
          width: Math.abs(x2 - x1),
          height: Math.abs(y2 - y1),
        });
        break;
      }
      case 'CIRCLE':
        if (r.length < 4) break;
        circles.push({ cx: field(r, 2) * UNIT_MM, cy: field(r, 3) * UNIT_MM, r: field(r, 4, 1) * UNIT_MM });
        break;
      case 'ELLIPSE':
        if (r.length < 6) break;
        circles.push({
          cx: field(r, 2) * UNIT_MM,
          cy: field(r, 3) * UNIT_MM,
          r: Math.max(field(r, 4), field(r, 5)) * UNIT_MM,
        });
        break;
      case 'POLY': {
        if (r.length < 3) break;
        const points = polyPoints(r);
        if (points.length > 0) polylines.push({ points });
        break;
      }
      case 'PIN':
        if (r.length < 8) break;
        rawPins.push({
          id: textOf(r[1]),
          x: field(r, 4) * UNIT_MM,
          y: field(r, 5) * UNIT_MM,
          length: field(r, 6, 10) * UNIT_MM,
          rotation: field(r, 7, 0),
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
    const pinName = pinNames.get(p.id) ?? '';
    return {
      number,
      name: pinName === '' ? number : pinName,
      x: p.x,
      y: p.y,
      length: p.length,
      rotation: p.rotation,
    };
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

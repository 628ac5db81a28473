// Symbols as libraries hold them, and schematic documents with their placed
// symbols, wires, labels and sheets.

import { default_logger } from '../base/log';
import { Arc as MathArc } from '../base/math/arc';
import { Vec2 } from '../base/math/vec2';
import { Color } from '../base/color';
import {
  At,
  Effects,
  EmbeddedFile,
  Stroke,
  StrokeParams,
  Paper,
  TitleBlock,
  assign,
  expand_text_vars,
  unescape_string,
  type HasResolveTextVars,
} from './common';
import { Kind, OWNER, P, T, parse_expr, type List, type Processor, type PropertyDefinition } from './parser';

type Expr = string | List;

const str = (name: string): PropertyDefinition => P.pair(name, T.string);
const num = (name: string): PropertyDefinition => P.pair(name, T.number);
const bool = (name: string): PropertyDefinition => P.pair(name, T.boolean);

/** Schematic constants in millimetres (ratios unitless), used by the painters. */
export const DefaultValues = {
  dangling_symbol_size: 0.3048,
  unselected_end_size: 0.1016,
  pin_length: 2.54,
  pinsymbol_size: 0.635,
  pinnum_size: 1.27,
  pinname_size: 1.27,
  selection_thickness: 0.0762,
  line_width: 0.1524,
  wire_width: 0.1524,
  bus_width: 0.3048,
  noconnect_size: 1.2192,
  junction_diameter: 0.9144,
  target_pin_radius: 0.381,
  sch_entry_size: 2.54,
  text_size: 1.27,
  text_offset_ratio: 0.15,
  label_size_ratio: 0.375,
  pin_name_offset: 0.508,
} as const;

function setParent(item: object, parent: unknown): void {
  Object.defineProperty(item, 'parent', { value: parent, writable: true, enumerable: false });
}

function resolverOf(owner: unknown): HasResolveTextVars | undefined {
  return owner && typeof (owner as HasResolveTextVars).resolve_text_var === 'function'
    ? (owner as HasResolveTextVars)
    : undefined;
}

/** A list of points: (pts (xy x y) …). */
const POINTS: Processor = T.choice(['xy', T.vec2]);

// ---------------------------------------------------------------------------
// Graphic items shared by symbols and schematics

export class Fill {
  static readonly DEFS = [P.start('fill'), str('type'), P.color()];
  type?: string;
  color?: Color;

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, Fill.DEFS));
  }
}

const GRAPHIC_BASE = [P.atom('private'), P.item('stroke', Stroke), P.item('fill', Fill), str('uuid')];

export abstract class GraphicItem {
  private = false;
  stroke?: Stroke;
  fill?: Fill;
  uuid?: string;
  declare parent: unknown;

  constructor(parent: unknown) {
    setParent(this, parent);
  }

  get stroke_params(): StrokeParams {
    return new StrokeParams(this.stroke ?? new Stroke(), 3, 12);
  }

  get unique_id(): string | undefined {
    return this.uuid;
  }
}

export class Arc extends GraphicItem {
  static readonly DEFS = [
    P.start('arc'),
    ...GRAPHIC_BASE,
    P.vec2('start'),
    P.vec2('mid'),
    P.vec2('end'),
    P.object('radius', undefined, [P.vec2('at'), num('length'), P.vec2('angles')]),
  ];
  start = new Vec2(0, 0);
  mid = new Vec2(0, 0);
  end = new Vec2(0, 0);
  radius?: { at?: Vec2; length?: number; angles?: Vec2 };

  constructor(expr: Expr, parent?: unknown) {
    super(parent);
    assign(this, parse_expr(expr, Arc.DEFS, this));
    const r = this.radius;
    if (r?.length && r.at) {
      // legacy form: centre, radius and the two end points
      const arc = MathArc.from_center_start_end(r.at, this.end, this.start, 1);
      if (arc.arc_angle.degrees > 180) [arc.start_angle, arc.end_angle] = [arc.end_angle, arc.start_angle];
      this.start = arc.start_point;
      this.mid = arc.mid_point;
      this.end = arc.end_point;
    }
    delete this.radius;
  }
}

export class Bezier extends GraphicItem {
  static readonly DEFS = [P.start('bezier'), ...GRAPHIC_BASE, P.list('pts', POINTS)];
  pts: Vec2[] = [];

  constructor(expr: Expr, parent?: unknown) {
    super(parent);
    assign(this, parse_expr(expr, Bezier.DEFS, this));
  }

  get start(): Vec2 | undefined {
    return this.pts[0];
  }

  get c1(): Vec2 | undefined {
    return this.pts[1];
  }

  get c2(): Vec2 | undefined {
    return this.pts[2];
  }

  get end(): Vec2 | undefined {
    return this.pts[3];
  }
}

export class Circle extends GraphicItem {
  static readonly DEFS = [P.start('circle'), ...GRAPHIC_BASE, P.vec2('center'), num('radius')];
  center = new Vec2(0, 0);
  radius = 0;

  constructor(expr: Expr, parent?: unknown) {
    super(parent);
    assign(this, parse_expr(expr, Circle.DEFS, this));
  }
}

export class Polyline extends GraphicItem {
  static readonly DEFS = [P.start('polyline'), ...GRAPHIC_BASE, P.list('pts', POINTS)];
  pts: Vec2[] = [];

  constructor(expr: Expr, parent?: unknown) {
    super(parent);
    assign(this, parse_expr(expr, Polyline.DEFS, this));
  }
}

export class Rectangle extends GraphicItem {
  static readonly DEFS = [P.start('rectangle'), ...GRAPHIC_BASE, P.vec2('start'), P.vec2('end')];
  start = new Vec2(0, 0);
  end = new Vec2(0, 0);

  constructor(expr: Expr, parent?: unknown) {
    super(parent);
    assign(this, parse_expr(expr, Rectangle.DEFS, this));
  }
}

export class TextBox extends GraphicItem {
  static readonly DEFS = [
    P.start('text_box'),
    ...GRAPHIC_BASE,
    P.positional('text'),
    bool('exclude_from_sim'),
    P.item('at', At),
    P.vec2('size'),
    P.list('margins', T.number),
    P.item('effects', Effects),
  ];
  text?: string;
  exclude_from_sim?: boolean;
  at?: At;
  size?: Vec2;
  margins?: number[];
  effects = new Effects();

  constructor(expr: Expr, parent?: unknown) {
    super(parent);
    assign(this, parse_expr(expr, TextBox.DEFS, this));
  }

  get shown_text(): string {
    const text = typeof this.text === 'string' ? this.text : String(this.text ?? '');
    return expand_text_vars(text, resolverOf(this.parent));
  }
}

export class Text {
  static readonly DEFS = [
    P.start('text'),
    P.atom('private'),
    P.positional('text'),
    bool('exclude_from_sim'),
    P.item('at', At),
    P.item('effects', Effects),
    str('uuid'),
  ];
  private = false;
  text?: string;
  exclude_from_sim?: boolean;
  at?: At;
  effects = new Effects();
  uuid?: string;
  declare parent: unknown;

  constructor(expr: Expr, parent?: unknown) {
    setParent(this, parent);
    assign(this, parse_expr(expr, Text.DEFS, this));
    if (typeof this.text === 'string' && this.text.endsWith('\n')) this.text = this.text.slice(0, -1);
  }

  get shown_text(): string {
    const text = typeof this.text === 'string' ? this.text : String(this.text ?? '');
    return expand_text_vars(text, resolverOf(this.parent));
  }

  get unique_id(): string | undefined {
    return this.uuid;
  }
}

/** A text inside a symbol: its rotation is stored in tenths of a degree. */
export class LibText extends Text {
  constructor(expr: Expr, parent?: unknown) {
    super(expr, parent);
    if ((parent instanceof LibSymbol || parent instanceof SchematicSymbol) && this.at) {
      this.at.rotation /= 10;
    }
  }
}

export class Image {
  static readonly DEFS = [
    P.start('image'),
    P.item('at', At),
    num('scale'),
    P.expr('data', (_o, _n, e: List) => e.slice(1).filter((x) => typeof x === 'string').join('')),
    str('uuid'),
  ];
  at?: At;
  scale?: number;
  data?: string;
  uuid?: string;

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, Image.DEFS));
  }
}

// ---------------------------------------------------------------------------
// Properties and pins

/** Effects as read, held apart so that a property of a placed symbol can get defaults on first use. */
const HELD_EFFECTS: PropertyDefinition = {
  name: 'held_effects',
  kind: Kind.expr,
  accepts: ['effects'],
  fn: T.item(Effects),
};

export class Property {
  static readonly DEFS = [
    P.start('property'),
    P.atom('private'),
    P.positional('name', T.string),
    P.positional('text', T.string),
    num('id'),
    P.item('at', At),
    HELD_EFFECTS,
    P.atom('show_name'),
    P.atom('do_not_autoplace'),
    P.atom('hide'),
  ];
  private = false;
  name?: string;
  text?: string;
  id?: number;
  at?: At;
  held_effects?: Effects;
  show_name = false;
  do_not_autoplace = false;
  hide?: boolean;
  effects_present = false;
  declare parent: unknown;

  constructor(expr: Expr, parent?: unknown) {
    setParent(this, parent);
    const r = parse_expr(expr, Property.DEFS, this);
    assign(this, r);
    this.effects_present = r['held_effects'] !== undefined;
  }

  get effects(): Effects | undefined {
    if (this.held_effects) return this.held_effects;
    if (this.parent instanceof SchematicSymbol) {
      this.held_effects = new Effects();
      return this.held_effects;
    }
    default_logger.warn(`Couldn't determine Effects for Property ${this.name}`);
    return undefined;
  }

  set effects(e: Effects | undefined) {
    this.held_effects = e;
  }

  get shown_text(): string {
    return expand_text_vars(this.text ?? '', resolverOf(this.parent));
  }
}

export class PinAlternate {
  static readonly DEFS = [
    P.start('alternate'),
    P.positional('name'),
    P.positional('type', T.string),
    P.positional('shape', T.string),
  ];
  name?: string;
  type?: string;
  shape?: string;

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, PinAlternate.DEFS));
  }
}

export interface PinText {
  text: string;
  effects: Effects;
}

const PIN_TEXT_DEFS = [P.positional('text', T.string), P.item('effects', Effects)];

export class PinDefinition {
  static readonly DEFS = [
    P.start('pin'),
    P.positional('type', T.string),
    P.positional('shape', T.string),
    P.atom('hide'),
    P.item('at', At),
    num('length'),
    P.object('name', undefined, PIN_TEXT_DEFS),
    P.object('number', undefined, PIN_TEXT_DEFS),
    P.collection('alternates', 'alternate', T.item(PinAlternate)),
  ];
  type?: string;
  shape?: string;
  hide = false;
  at?: At;
  length?: number;
  name: PinText;
  number: PinText;
  alternates?: PinAlternate[];
  declare parent: LibSymbol | undefined;

  constructor(expr: Expr, parent?: LibSymbol) {
    setParent(this, parent);
    const r = parse_expr(expr, PinDefinition.DEFS, this);
    assign(this, r);
    this.name = { text: '', ...r['name'] };
    this.number = { text: '', ...r['number'] };
    this.name.effects ??= new Effects();
    this.number.effects ??= new Effects();
  }

  get unit(): number {
    return this.parent?.unit ?? 0;
  }
}

// ---------------------------------------------------------------------------
// Library symbols

/** The leading decimal digits of a text as an integer; none gives not-a-number. */
function leadingInt(text: string | undefined): number {
  const m = text === undefined ? null : /^\d+/.exec(text);
  return m ? parseInt(m[0], 10) : NaN;
}

const POWER: PropertyDefinition = {
  name: 'power',
  kind: Kind.atom,
  accepts: ['power'],
  fn: (obj, _n, e) => {
    if (Array.isArray(e) && (e[1] === 'global' || e[1] === 'local')) obj['power_scope'] = e[1];
    return true;
  },
};

/** Items after the head, as read. */
const REST: Processor = (_o, _n, e: List) => e.slice(1);

export class LibSymbol {
  static readonly DEFS: readonly PropertyDefinition[] = [
    P.start('symbol'),
    P.positional('name'),
    POWER,
    str('extends'),
    str('unit_name'),
    P.expr('body_styles', REST),
    P.expr('jumper_pin_groups', REST),
    P.object('pin_numbers', { hide: false }, [P.atom('hide')]),
    P.object('pin_names', { offset: DefaultValues.pin_name_offset, hide: false }, [num('offset'), P.atom('hide')]),
    bool('in_bom'),
    bool('on_board'),
    bool('exclude_from_sim'),
    bool('in_pos_files'),
    bool('duplicate_pin_numbers_are_jumpers'),
    P.mapped_collection('properties', 'property', (p: Property) => p.name, T.item(Property, OWNER)),
    P.collection('pins', 'pin', T.item(PinDefinition, OWNER)),
    P.collection('children', 'symbol', T.item(LibSymbol, OWNER)),
    P.collection('drawings', 'arc', T.item(Arc, OWNER)),
    P.collection('drawings', 'bezier', T.item(Bezier, OWNER)),
    P.collection('drawings', 'circle', T.item(Circle, OWNER)),
    P.collection('drawings', 'polyline', T.item(Polyline, OWNER)),
    P.collection('drawings', 'rectangle', T.item(Rectangle, OWNER)),
    P.collection('drawings', 'text', T.item(LibText, OWNER)),
    P.collection('drawings', 'text_box', T.item(TextBox, OWNER)),
    bool('embedded_fonts'),
    P.collection('embedded_files', 'file', T.item(EmbeddedFile)),
  ];

  name?: string;
  power = false;
  power_scope?: 'global' | 'local';
  extends?: string;
  unit_name?: string;
  body_styles?: List;
  jumper_pin_groups?: List;
  pin_numbers: { hide: boolean } = { hide: false };
  pin_names: { offset: number; hide: boolean } = { offset: DefaultValues.pin_name_offset, hide: false };
  in_bom = true;
  on_board = true;
  exclude_from_sim = false;
  in_pos_files = true;
  duplicate_pin_numbers_are_jumpers = false;
  properties = new Map<string | undefined, Property>();
  pins: PinDefinition[] = [];
  children: LibSymbol[] = [];
  drawings: (GraphicItem | Text)[] = [];
  embedded_fonts = false;
  embedded_files: EmbeddedFile[] = [];
  /** Indexes built after reading: pins by number text, properties by id, child symbols by unit. */
  pin_index = new Map<string, PinDefinition>();
  property_id_index = new Map<number | undefined, Property>();
  units = new Map<number, LibSymbol[]>();
  declare parent: unknown;

  constructor(expr: Expr, parent?: unknown) {
    setParent(this, parent);
    assign(this, parse_expr(expr, LibSymbol.DEFS, this));
    for (const p of this.pins) this.pin_index.set(p.number.text, p);
    for (const p of this.properties.values()) this.property_id_index.set(p.id, p);
    for (const c of this.children) {
      const list = this.units.get(c.unit);
      if (list) list.push(c);
      else this.units.set(c.unit, [c]);
    }
  }

  // unit and body style read from the name, kept until the name changes (pin lookups ask for them often)
  #parsed_name: unknown = undefined;
  #parsed: [unit: number, style: number] | null = null;

  #name_numbers(): [number, number] {
    if (this.#parsed && this.#parsed_name === this.name) return this.#parsed;
    const p = typeof this.name === 'string' ? this.name.split('_') : [String(this.name)];
    this.#parsed = p.length < 3 ? [0, 0] : [leadingInt(p[p.length - 2]), leadingInt(p[p.length - 1])];
    this.#parsed_name = this.name;
    return this.#parsed;
  }

  /** The unit number of a unit sub-symbol (name_UNIT_STYLE); 0 is common to all units. */
  get unit(): number {
    return this.#name_numbers()[0];
  }

  /** The body style of a unit sub-symbol; 0 is common to all styles. */
  get style(): number {
    return this.#name_numbers()[1];
  }

  get root(): LibSymbol {
    let s: LibSymbol = this;
    while (s.parent instanceof LibSymbol) s = s.parent;
    return s;
  }

  get library_name(): string {
    const n = typeof this.name === 'string' ? this.name : '';
    return n.includes(':') ? n.split(':')[0]! : '';
  }

  get library_item_name(): string {
    const n = typeof this.name === 'string' ? this.name : '';
    return n.includes(':') ? (n.split(':')[1] ?? '') : '';
  }

  get unit_count(): number {
    let n = 0;
    for (const u of this.units.keys()) if (u !== 0) n++;
    return n;
  }

  #propertyText(name: string): string {
    return this.properties.get(name)?.text ?? '';
  }

  get description(): string {
    return this.#propertyText('ki_description');
  }

  get keywords(): string {
    return this.#propertyText('ki_keywords');
  }

  get footprint_filters(): string {
    return this.#propertyText('ki_fp_filters');
  }

  get units_interchangable(): boolean {
    return !this.properties.get('ki_locked')?.text;
  }

  has_pin(number: string): boolean {
    return this.pin_index.has(number);
  }

  // the unit sub-symbols' pins by number, in sub-symbol order, made on first use like the indexes above
  #child_pins: Map<string, [LibSymbol, PinDefinition][]> | null = null;

  pin_by_number(number: string, style = 1): PinDefinition {
    const own = this.pin_index.get(number);
    if (own) return own;
    if (!this.#child_pins) {
      this.#child_pins = new Map();
      for (const c of this.children) {
        for (const [n, pin] of c.pin_index) {
          const list = this.#child_pins.get(n);
          if (list) list.push([c, pin]);
          else this.#child_pins.set(n, [[c, pin]]);
        }
      }
    }
    for (const [c, pin] of this.#child_pins.get(number) ?? []) {
      if (c.style === 0 || c.style === style) return pin;
    }
    throw new Error(`No pin numbered ${number} on library symbol ${this.name}`);
  }

  has_property_with_id(id: number): boolean {
    return this.property_by_id(id) !== undefined;
  }

  property_by_id(id: number): Property | undefined {
    const own = this.property_id_index.get(id);
    if (own) return own;
    for (const c of this.children) {
      const p = c.property_id_index.get(id);
      if (p) return p;
    }
    return undefined;
  }

  resolve_text_var(name: string): string | undefined {
    return resolverOf(this.parent)?.resolve_text_var(name);
  }
}

export class KicadSymbolLib {
  static readonly DEFS = [
    P.start('kicad_symbol_lib'),
    num('version'),
    str('generator'),
    str('generator_version'),
    P.collection('symbols', 'symbol', T.item(LibSymbol)),
  ];
  version?: number;
  generator?: string;
  generator_version?: string;
  symbols: LibSymbol[] = [];

  constructor(
    public filename: string,
    expr: Expr,
  ) {
    assign(this, parse_expr(expr, KicadSymbolLib.DEFS, this));
  }

  by_name(name: string): LibSymbol | undefined {
    return this.symbols.find((s) => s.name === name);
  }

  resolve_text_var(_name: string): string | undefined {
    return undefined;
  }
}

// ---------------------------------------------------------------------------
// Schematic documents

/** Letters of a unit: 1 is A, 26 Z, 27 AA. */
function unitLetters(unit: number): string {
  let out = '';
  while (unit > 0) {
    const x = (unit - 1) % 26;
    out = String.fromCharCode(65 + x) + out;
    unit = Math.trunc((unit - x) / 26);
  }
  return out;
}

export interface SchematicSymbolInstance {
  path?: string;
  project?: string;
  reference?: string;
  value?: string;
  unit?: number;
  footprint?: string;
}

export interface SchematicSheetInstance {
  path?: string;
  page?: string;
  project?: string;
}

/** (instances (project "name" (path "/…" (reference …) …) …) …), flattened to a map from path. */
function instancesOf(pathDefs: PropertyDefinition[]): Processor {
  const projectDefs = [
    P.start('project'),
    P.positional('name', T.string),
    P.collection('paths', 'path', T.object(null, [P.start('path'), P.positional('path', T.string), ...pathDefs])),
  ];
  const defs = [P.start('instances'), P.collection('projects', 'project', T.object(null, projectDefs))];
  return (obj, n, e: List) => {
    const map = (obj[n] as Map<string | undefined, Record<string, unknown>> | undefined) ?? new Map();
    const projects = (parse_expr(e, defs)['projects'] ?? []) as { name?: string; paths?: Record<string, unknown>[] }[];
    for (const project of projects) {
      for (const path of project.paths ?? []) {
        map.set(path['path'] as string | undefined, { ...path, project: project.name });
      }
    }
    return map;
  };
}

export class PinInstance {
  static readonly DEFS = [P.start('pin'), P.positional('number', T.string), str('uuid'), str('alternate')];
  number?: string;
  uuid?: string;
  alternate?: string;
  declare parent: SchematicSymbol | undefined;

  constructor(expr: Expr, parent?: SchematicSymbol) {
    setParent(this, parent);
    assign(this, parse_expr(expr, PinInstance.DEFS, this));
  }

  /** The library pin of this number, in the symbol's body style (1 without one). */
  get definition(): PinDefinition | undefined {
    const lib = this.parent?.lib_symbol;
    if (!lib) return undefined;
    return lib.pin_by_number(this.number ?? '', this.parent?.convert ?? 1);
  }

  get unit(): number | undefined {
    return this.definition?.unit;
  }
}

export class SchematicSymbol {
  static readonly DEFS = [
    P.start('symbol'),
    str('lib_name'),
    str('lib_id'),
    P.item('at', At),
    P.expr('mirror', (_o, _n, e: List) => e.slice(1).join(' ')),
    num('unit'),
    num('convert'),
    num('body_style'),
    bool('in_bom'),
    bool('on_board'),
    bool('exclude_from_sim'),
    bool('in_pos_files'),
    bool('dnp'),
    P.atom('fields_autoplaced'),
    str('uuid'),
    P.mapped_collection('properties', 'property', (p: Property) => p.name, T.item(Property, OWNER)),
    P.collection('pins', 'pin', T.item(PinInstance, OWNER)),
    P.object('default_instance', undefined, [str('reference'), str('unit'), str('value'), str('footprint')]),
    P.expr('instances', instancesOf([str('reference'), str('value'), num('unit'), str('footprint')])),
  ];

  lib_name?: string;
  lib_id?: string;
  at?: At;
  mirror?: string;
  unit?: number;
  convert?: number;
  body_style?: number;
  in_bom = false;
  on_board = false;
  exclude_from_sim = false;
  in_pos_files = true;
  dnp = false;
  fields_autoplaced = false;
  uuid?: string;
  properties = new Map<string | undefined, Property>();
  pins: PinInstance[] = [];
  default_instance?: { reference?: string; unit?: string; value?: string; footprint?: string };
  instances = new Map<string | undefined, SchematicSymbolInstance>();
  declare parent: KicadSch | undefined;

  constructor(expr: Expr, parent?: KicadSch) {
    setParent(this, parent);
    assign(this, parse_expr(expr, SchematicSymbol.DEFS, this));
    const d = this.default_instance;
    if (d?.value !== undefined) {
      const p = this.properties.get('Value');
      if (p && !p.text) p.text = d.value;
    }
    if (d?.footprint !== undefined) {
      const p = this.properties.get('Footprint');
      if (p && !p.text) p.text = d.footprint;
    }
  }

  get lib_symbol(): LibSymbol | undefined {
    const table = this.parent?.lib_symbols;
    if (!table) return undefined;
    return (this.lib_name !== undefined ? table.by_name(this.lib_name) : undefined) ??
      (this.lib_id !== undefined ? table.by_name(this.lib_id) : undefined);
  }

  get_property_text(name: string): string | undefined {
    return this.properties.get(name)?.text;
  }

  set_property_text(name: string, text: string): void {
    const p = this.properties.get(name);
    if (p) p.text = text;
  }

  get reference(): string {
    return this.get_property_text('Reference') ?? '?';
  }

  set reference(v: string) {
    this.set_property_text('Reference', v);
  }

  get value(): string {
    return this.get_property_text('Value') ?? '';
  }

  set value(v: string) {
    this.set_property_text('Value', v);
  }

  get footprint(): string {
    return this.get_property_text('Footprint') ?? '';
  }

  set footprint(v: string) {
    this.set_property_text('Footprint', v);
  }

  get unit_suffix(): string {
    if (!this.unit || (this.lib_symbol?.unit_count ?? 0) <= 1) return '';
    return unitLetters(this.unit);
  }

  get unit_pins(): PinInstance[] {
    if (!this.unit) return this.pins;
    return this.pins.filter((p) => {
      const u = p.unit;
      return u === 0 || u === this.unit;
    });
  }

  get unique_id(): string | undefined {
    return this.uuid;
  }

  resolve_text_var(name: string): string | undefined {
    const prop = this.properties.get(name);
    if (prop) return prop.shown_text;
    const lib = this.lib_symbol;
    switch (name) {
      case 'REFERENCE':
        return this.reference;
      case 'VALUE':
        return this.value;
      case 'FOOTPRINT':
        return this.footprint;
      case 'DATASHEET':
        return this.get_property_text('Datasheet');
      case 'FOOTPRINT_LIBRARY':
        return this.footprint.split(':')[0];
      case 'FOOTPRINT_NAME':
        return this.footprint.slice(this.footprint.lastIndexOf(':') + 1);
      case 'UNIT':
        return this.unit_suffix;
      case 'SYMBOL_LIBRARY':
        return lib?.library_name;
      case 'SYMBOL_NAME':
        return lib?.library_item_name;
      case 'SYMBOL_DESCRIPTION':
        return lib?.description;
      case 'SYMBOL_KEYWORDS':
        return lib?.keywords;
      case 'EXCLUDE_FROM_BOM':
        return this.in_bom ? '' : 'Excluded from BOM';
      case 'EXCLUDE_FROM_BOARD':
        return this.on_board ? '' : 'Excluded from board';
      case 'DNP':
        return this.dnp ? 'DNP' : '';
    }
    return this.parent?.resolve_text_var(name);
  }
}

export class LibSymbols {
  static readonly DEFS = [P.start('lib_symbols'), P.collection('symbols', 'symbol', T.item(LibSymbol, OWNER))];
  symbols: LibSymbol[] = [];
  #by_name = new Map<string, LibSymbol>();

  /** Library symbols of a schematic are owned by the schematic itself. */
  constructor(expr: Expr, schematic?: KicadSch) {
    assign(this, parse_expr(expr, LibSymbols.DEFS, schematic));
    for (const s of this.symbols) this.#by_name.set(s.name as string, s);
  }

  by_name(name: string): LibSymbol | undefined {
    return this.#by_name.get(name);
  }
}

export class SymbolInstances {
  static readonly PATH_DEFS = [
    P.start('path'),
    P.positional('path', T.string),
    str('reference'),
    str('value'),
    str('footprint'),
    num('unit'),
  ];
  static readonly DEFS = [
    P.start('symbol_instances'),
    P.mapped_collection('paths', 'path', (r: { path?: string }) => r.path, T.object(null, SymbolInstances.PATH_DEFS)),
  ];
  paths = new Map<string | undefined, SchematicSymbolInstance>();

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, SymbolInstances.DEFS));
  }

  get(path: string): SchematicSymbolInstance | undefined {
    return this.paths.get(path);
  }
}

export class SheetInstances {
  static readonly DEFS = [
    P.start('sheet_instances'),
    P.mapped_collection(
      'paths',
      'path',
      (r: { path?: string }) => r.path,
      T.object(null, [P.start('path'), P.positional('path', T.string), str('page')]),
    ),
  ];
  paths = new Map<string | undefined, SchematicSheetInstance>();

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, SheetInstances.DEFS));
  }

  get(path: string): SchematicSheetInstance | undefined {
    return this.paths.get(path);
  }
}

export class SchematicSheetPin {
  static readonly DEFS = [
    P.start('pin'),
    P.positional('name', T.string),
    P.positional('shape', T.string),
    P.item('at', At),
    P.item('effects', Effects),
    str('uuid'),
  ];
  name?: string;
  shape?: string;
  at?: At;
  effects?: Effects;
  uuid?: string;

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, SchematicSheetPin.DEFS));
  }
}

export class SchematicSheet {
  static readonly DEFS = [
    P.start('sheet'),
    P.item('at', At),
    P.vec2('size'),
    bool('exclude_from_sim'),
    bool('in_bom'),
    bool('on_board'),
    bool('dnp'),
    P.item('stroke', Stroke),
    P.item('fill', Fill),
    P.atom('fields_autoplaced'),
    str('uuid'),
    P.mapped_collection('properties', 'property', (p: Property) => p.name, T.item(Property, OWNER)),
    P.collection('pins', 'pin', T.item(SchematicSheetPin)),
    P.expr('instances', instancesOf([str('page')])),
  ];
  at?: At;
  size?: Vec2;
  exclude_from_sim?: boolean;
  in_bom?: boolean;
  on_board?: boolean;
  dnp?: boolean;
  stroke?: Stroke;
  fill?: Fill;
  fields_autoplaced?: boolean;
  uuid?: string;
  properties = new Map<string | undefined, Property>();
  pins: SchematicSheetPin[] = [];
  instances = new Map<string | undefined, SchematicSheetInstance>();
  page?: string;
  path?: string;
  declare parent: KicadSch | undefined;

  constructor(expr: Expr, parent?: KicadSch) {
    setParent(this, parent);
    assign(this, parse_expr(expr, SchematicSheet.DEFS, this));
  }

  get_property_text(name: string): string | undefined {
    return this.properties.get(name)?.text;
  }

  get sheetname(): string | undefined {
    return this.get_property_text('Sheetname') ?? this.get_property_text('Sheet name');
  }

  get sheetfile(): string | undefined {
    return this.get_property_text('Sheetfile') ?? this.get_property_text('Sheet file');
  }

  get unique_id(): string | undefined {
    return this.uuid;
  }

  resolve_text_var(name: string): string | undefined {
    return this.parent?.resolve_text_var(name);
  }
}

class Wiring {
  uuid?: string;
  stroke?: Stroke;

  get unique_id(): string | undefined {
    return this.uuid;
  }
}

export class Wire extends Wiring {
  static readonly DEFS = [P.start('wire'), P.list('pts', POINTS), P.item('stroke', Stroke), str('uuid')];
  pts: Vec2[] = [];

  constructor(expr: Expr) {
    super();
    assign(this, parse_expr(expr, Wire.DEFS));
  }
}

export class Bus extends Wiring {
  static readonly DEFS = [P.start('bus'), P.list('pts', POINTS), P.item('stroke', Stroke), str('uuid')];
  pts: Vec2[] = [];

  constructor(expr: Expr) {
    super();
    assign(this, parse_expr(expr, Bus.DEFS));
  }
}

export class BusEntry extends Wiring {
  static readonly DEFS = [
    P.start('bus_entry'),
    P.item('at', At),
    P.vec2('size'),
    P.item('stroke', Stroke),
    str('uuid'),
  ];
  at?: At;
  size?: Vec2;

  constructor(expr: Expr) {
    super();
    assign(this, parse_expr(expr, BusEntry.DEFS));
  }
}

export class BusAlias {
  static readonly DEFS = [P.start('bus_alias'), P.positional('name', T.string), P.list('members', T.string)];
  name?: string;
  members: string[] = [];

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, BusAlias.DEFS));
  }
}

export class Junction {
  static readonly DEFS = [P.start('junction'), P.item('at', At), num('diameter'), P.color(), str('uuid')];
  at?: At;
  diameter?: number;
  color?: Color;
  uuid?: string;

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, Junction.DEFS));
  }
}

export class NoConnect {
  static readonly DEFS = [P.start('no_connect'), P.item('at', At), str('uuid')];
  at?: At;
  uuid?: string;

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, NoConnect.DEFS));
  }
}

const LABEL_BASE = [
  P.positional('text'),
  P.item('at', At),
  P.item('effects', Effects),
  P.atom('fields_autoplaced'),
  str('uuid'),
  P.atom('private'),
];

export const LabelShapes = [
  'input', 'output', 'bidirectional', 'tri_state', 'passive', 'dot', 'round', 'diamond', 'rectangle',
] as const;

export abstract class Label {
  text?: string;
  at = new At();
  effects = new Effects();
  fields_autoplaced = false;
  uuid?: string;
  private = false;

  get shown_text(): string {
    return unescape_string(typeof this.text === 'string' ? this.text : String(this.text ?? ''));
  }

  get unique_id(): string | undefined {
    return this.uuid;
  }
}

const LABEL_PROPS = P.collection('properties', 'property', T.item(Property));

export class NetLabel extends Label {
  static readonly DEFS = [P.start('label'), ...LABEL_BASE, LABEL_PROPS];
  properties: Property[] = [];

  constructor(expr: Expr) {
    super();
    assign(this, parse_expr(expr, NetLabel.DEFS, this));
  }
}

export class GlobalLabel extends Label {
  static readonly DEFS = [P.start('global_label'), ...LABEL_BASE, str('shape'), LABEL_PROPS];
  shape = 'input';
  properties: Property[] = [];

  constructor(expr: Expr) {
    super();
    assign(this, parse_expr(expr, GlobalLabel.DEFS, this));
  }
}

export class HierarchicalLabel extends Label {
  static readonly DEFS = [P.start('hierarchical_label'), ...LABEL_BASE, str('shape'), LABEL_PROPS];
  shape = 'input';
  properties: Property[] = [];

  constructor(expr?: Expr) {
    super();
    if (expr !== undefined) assign(this, parse_expr(expr, HierarchicalLabel.DEFS, this));
  }
}

export class DirectiveLabel extends Label {
  static readonly DEFS = [
    P.start('netclass_flag'),
    ...LABEL_BASE,
    str('shape'),
    num('length'),
    P.collection('properties', 'property', T.item(Property, OWNER)),
  ];
  shape?: string;
  length?: number;
  properties: Property[] = [];

  constructor(expr: Expr) {
    super();
    assign(this, parse_expr(expr, DirectiveLabel.DEFS, this));
  }

  resolve_text_var(_name: string): string | undefined {
    return undefined;
  }
}

export class RuleArea {
  static readonly DEFS = [
    P.start('rule_area'),
    bool('exclude_from_sim'),
    bool('in_bom'),
    bool('on_board'),
    bool('dnp'),
    P.item('polyline', Polyline),
  ];
  exclude_from_sim?: boolean;
  in_bom?: boolean;
  on_board?: boolean;
  dnp?: boolean;
  polyline?: Polyline;

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, RuleArea.DEFS));
  }
}

export class KicadSch {
  static readonly DEFS = [
    P.start('kicad_sch'),
    num('version'),
    str('generator'),
    str('generator_version'),
    str('uuid'),
    P.item('paper', Paper),
    P.item('title_block', TitleBlock),
    P.item('lib_symbols', LibSymbols, OWNER),
    P.collection('wires', 'wire', T.item(Wire)),
    P.collection('buses', 'bus', T.item(Bus)),
    P.collection('bus_entries', 'bus_entry', T.item(BusEntry)),
    P.collection('bus_aliases', 'bus_alias', T.item(BusAlias)),
    P.collection('junctions', 'junction', T.item(Junction)),
    P.collection('no_connects', 'no_connect', T.item(NoConnect)),
    P.collection('net_labels', 'label', T.item(NetLabel)),
    P.collection('global_labels', 'global_label', T.item(GlobalLabel)),
    P.collection('hierarchical_labels', 'hierarchical_label', T.item(HierarchicalLabel)),
    P.mapped_collection('symbols', 'symbol', (s: SchematicSymbol) => s.uuid, T.item(SchematicSymbol, OWNER)),
    P.collection('drawings', 'polyline', T.item(Polyline, OWNER)),
    P.collection('drawings', 'rectangle', T.item(Rectangle, OWNER)),
    P.collection('drawings', 'arc', T.item(Arc, OWNER)),
    P.collection('drawings', 'bezier', T.item(Bezier, OWNER)),
    P.collection('drawings', 'text', T.item(Text, OWNER)),
    P.collection('drawings', 'text_box', T.item(TextBox, OWNER)),
    P.collection('drawings', 'circle', T.item(Circle, OWNER)),
    P.collection('rule_areas', 'rule_area', T.item(RuleArea)),
    P.collection('netclass_flags', 'netclass_flag', T.item(DirectiveLabel)),
    P.collection('images', 'image', T.item(Image)),
    P.item('sheet_instances', SheetInstances),
    P.item('symbol_instances', SymbolInstances),
    P.collection('sheets', 'sheet', T.item(SchematicSheet, OWNER)),
    bool('embedded_fonts'),
    P.list('embedded_files', T.item(EmbeddedFile)),
  ];

  version?: number;
  generator?: string;
  generator_version?: string;
  uuid?: string;
  paper?: Paper;
  title_block = new TitleBlock();
  lib_symbols?: LibSymbols;
  wires: Wire[] = [];
  buses: Bus[] = [];
  bus_entries: BusEntry[] = [];
  bus_aliases: BusAlias[] = [];
  junctions: Junction[] = [];
  no_connects: NoConnect[] = [];
  net_labels: NetLabel[] = [];
  global_labels: GlobalLabel[] = [];
  hierarchical_labels: HierarchicalLabel[] = [];
  symbols = new Map<string | undefined, SchematicSymbol>();
  drawings: (GraphicItem | Text)[] = [];
  rule_areas: RuleArea[] = [];
  netclass_flags: DirectiveLabel[] = [];
  images: Image[] = [];
  sheet_instances?: SheetInstances;
  symbol_instances?: SymbolInstances;
  sheets: SchematicSheet[] = [];
  embedded_fonts?: boolean;
  embedded_files: EmbeddedFile[] = [];

  constructor(
    public filename: string,
    expr: Expr,
  ) {
    assign(this, parse_expr(expr, KicadSch.DEFS, this));
    this.update_hierarchical_data();
  }

  /** Applies the instance data of the given sheet path to the placed symbols and sheets. */
  update_hierarchical_data(path = ''): void {
    for (const s of this.symbols.values()) {
      const inst = this.symbol_instances?.get(`/${s.uuid}`) ?? s.instances.get(path);
      if (!inst) continue;
      if (inst.reference !== undefined) s.reference = inst.reference;
      if (inst.value !== undefined) s.value = inst.value;
      if (inst.footprint !== undefined) s.footprint = inst.footprint;
      if (inst.unit !== undefined) s.unit = inst.unit;
    }
    for (const sheet of this.sheets) {
      const inst = this.sheet_instances?.get(`/${sheet.uuid}`) ?? sheet.instances.get(path);
      if (!inst) continue;
      sheet.page = inst.page;
      sheet.path = inst.path;
      if (sheet.instances.size === 0) sheet.instances.set('', { page: inst.page, path: inst.path });
    }
  }

  get items(): unknown[] {
    return [
      ...this.wires,
      ...this.buses,
      ...this.bus_entries,
      ...this.junctions,
      ...this.net_labels,
      ...this.global_labels,
      ...this.netclass_flags,
      ...this.hierarchical_labels,
      ...this.no_connects,
      ...this.symbols.values(),
      ...this.drawings,
      ...this.rule_areas,
      ...this.images,
      ...this.sheets,
    ];
  }

  find_symbol(id: string): SchematicSymbol | undefined {
    const s = this.symbols.get(id);
    if (s) return s;
    for (const sym of this.symbols.values()) if (sym.uuid === id || sym.reference === id) return sym;
    return undefined;
  }

  find_sheet(uuid: string): SchematicSheet | undefined {
    return this.sheets.find((s) => s.uuid === uuid);
  }

  resolve_text_var(name: string): string | undefined {
    if (name === 'FILENAME') return this.filename;
    if (name === 'KICAD_VERSION') return 'Orvanta Schematic Editor Alpha';
    if (name.includes(':')) {
      const [uuid, field] = name.split(':') as [string, string];
      const sym = this.symbols.get(uuid);
      if (sym) return sym.resolve_text_var(field);
    }
    return this.title_block.resolve_text_var(name);
  }
}

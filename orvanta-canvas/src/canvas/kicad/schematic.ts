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
  assign,
  expand_text_vars,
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
    return expand_text_vars(typeof this.text === 'string' ? this.text : String(this.text ?? ''), resolverOf(this.parent));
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
    return expand_text_vars(typeof this.text === 'string' ? this.text : String(this.text ?? ''), resolverOf(this.parent));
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
const HELD_EFFECTS: PropertyDefinition = { name: 'held_effects', kind: Kind.expr, accepts: ['effects'], fn: T.item(Effects) };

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
    this.name = { text: '', effects: new Effects(), ...r['name'] };
    this.number = { text: '', effects: new Effects(), ...r['number'] };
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

  #pieces(): string[] {
    return typeof this.name === 'string' ? this.name.split('_') : [String(this.name)];
  }

  /** The unit number of a unit sub-symbol (name_UNIT_STYLE); 0 is common to all units. */
  get unit(): number {
    const p = this.#pieces();
    return p.length < 3 ? 0 : leadingInt(p[p.length - 2]);
  }

  /** The body style of a unit sub-symbol; 0 is common to all styles. */
  get style(): number {
    const p = this.#pieces();
    return p.length < 3 ? 0 : leadingInt(p[p.length - 1]);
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

  pin_by_number(number: string, style = 1): PinDefinition {
    const own = this.pin_index.get(number);
    if (own) return own;
    for (const c of this.children) {
      if ((c.style === 0 || c.style === style) && c.has_pin(number)) return c.pin_index.get(number)!;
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

// The schematic document follows in this module.
export class SchematicSymbol {}

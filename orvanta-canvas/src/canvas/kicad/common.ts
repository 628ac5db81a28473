// Records shared by boards, footprints, schematics and symbols, and KiCad's
// text variables.

import { Color } from '../base/color';
import { Vec2 } from '../base/math/vec2';
import { P, T, log, parse_expr, RENDER_CAP, type List, type PropertyDefinition } from './parser';

/** Copies the fields a definition met onto a model, unset values included. */
export function assign<M extends object>(target: M, rec: object): M {
  return Object.assign(target, rec);
}

export class At {
  static readonly DEFS: readonly PropertyDefinition[] = [
    P.start('at'),
    P.positional('x', T.number),
    P.positional('y', T.number),
    P.positional('rotation', T.angle),
    P.atom('unlocked'),
  ];

  position = new Vec2(0, 0);
  rotation = 0;
  unlocked = false;

  constructor(expr?: string | List) {
    if (expr === undefined) return;
    const r = parse_expr(expr, At.DEFS);
    this.position.set(r['x'], r['y']);
    if ('rotation' in r) this.rotation = r['rotation'];
    if ('unlocked' in r) this.unlocked = r['unlocked'];
  }

  copy(): At {
    const a = new At();
    a.position = this.position.copy();
    a.rotation = this.rotation;
    a.unlocked = this.unlocked;
    return a;
  }
}

export const PaperSize: Readonly<Record<string, readonly [number, number]>> = {
  User: [431.8, 279.4],
  A0: [1189, 841],
  A1: [841, 594],
  A2: [594, 420],
  A3: [420, 297],
  A4: [297, 210],
  A5: [210, 148],
  A: [279.4, 215.9],
  B: [431.8, 279.4],
  C: [558.8, 431.8],
  D: [863.6, 558.8],
  E: [1117.6, 863.6],
  USLetter: [279.4, 215.9],
  USLegal: [355.6, 215.9],
  USLedger: [431.8, 279.4],
};

export class Paper {
  static readonly DEFS: readonly PropertyDefinition[] = [
    P.start('paper'),
    P.atom('size', Object.keys(PaperSize)),
    P.positional('width', T.number),
    P.positional('height', T.number),
    P.atom('portrait'),
  ];

  size?: string;
  width?: number;
  height?: number;
  portrait = false;

  constructor(expr: string | List) {
    assign(this, parse_expr(expr, Paper.DEFS));
    const named = this.size !== undefined ? PaperSize[this.size] : undefined;
    if (named) {
      if (!this.width) this.width = named[0];
      if (!this.height) this.height = named[1];
    }
    if (this.portrait && this.size !== 'User') [this.width, this.height] = [this.height, this.width];
  }
}

export class TitleBlock {
  static readonly DEFS: readonly PropertyDefinition[] = [
    P.start('title_block'),
    P.pair('title', T.string),
    P.pair('date', T.string),
    P.pair('rev', T.string),
    P.pair('company', T.string),
    P.dict('comment', 'comment', (_o, _n, rest: List) => rest[0]),
  ];

  title = '';
  date = '';
  rev = '';
  company = '';
  comment: Record<string, string> = {};

  constructor(expr?: string | List) {
    if (expr !== undefined) assign(this, parse_expr(expr, TitleBlock.DEFS));
  }

  resolve_text_var(name: string): string | undefined {
    switch (name) {
      case 'ISSUE_DATE':
        return this.date;
      case 'REVISION':
        return this.rev;
      case 'TITLE':
        return this.title;
      case 'COMPANY':
        return this.company;
    }
    const m = /^COMMENT([1-9])$/.exec(name);
    if (m) return this.comment[m[1]!] ?? '';
    return undefined;
  }
}

export class Font {
  static readonly DEFS: readonly PropertyDefinition[] = [
    P.start('font'),
    P.pair('face', T.string),
    P.vec2('size'),
    P.pair('thickness', T.number),
    P.atom('bold'),
    P.atom('italic'),
    P.pair('line_spacing', T.number),
    P.color(),
  ];

  face?: string;
  declare size: Vec2;
  thickness = 0;
  bold = false;
  italic = false;
  line_spacing?: number;
  declare color: Color;

  constructor(expr?: string | List) {
    if (expr !== undefined) {
      const r = parse_expr(expr, Font.DEFS);
      assign(this, r);
      // KiCad writes the height first
      if (r['size'] !== undefined) this.size = new Vec2(this.size.y, this.size.x);
    }
    if (this.size === undefined) this.size = new Vec2(1.27, 1.27);
    if (this.color === undefined) this.color = Color.transparent_black;
  }
}

export class Justify {
  static readonly DEFS: readonly PropertyDefinition[] = [
    P.start('justify'),
    P.atom('horizontal', ['left', 'right']),
    P.atom('vertical', ['top', 'bottom']),
    P.atom('mirror'),
  ];

  horizontal: string = 'center';
  vertical: string = 'center';
  mirror = false;

  constructor(expr?: string | List) {
    if (expr !== undefined) assign(this, parse_expr(expr, Justify.DEFS));
  }
}

export class Effects {
  static readonly DEFS: readonly PropertyDefinition[] = [
    P.start('effects'),
    P.item('font', Font),
    P.item('justify', Justify),
    P.atom('hide'),
    P.pair('href', T.string),
  ];

  declare font: Font;
  declare justify: Justify;
  hide = false;
  href?: string;

  constructor(expr?: string | List) {
    if (expr !== undefined) assign(this, parse_expr(expr, Effects.DEFS));
    // defaults only where the list had none: effects are read by the million
    if (this.font === undefined) this.font = new Font();
    if (this.justify === undefined) this.justify = new Justify();
  }
}

export class Stroke {
  static readonly DEFS: readonly PropertyDefinition[] = [
    P.start('stroke'),
    P.pair('width', T.number),
    P.pair('type', T.string),
    P.color(),
  ];

  width = 0;
  type = 'default';
  declare color: Color;

  constructor(expr?: string | List) {
    if (expr !== undefined) assign(this, parse_expr(expr, Stroke.DEFS));
    if (this.color === undefined) this.color = Color.transparent_black;
  }
}

export const EmbeddedFileTypes = ['datasheet', 'font', 'model', 'worksheet', 'other'] as const;

export class EmbeddedFile {
  static readonly DEFS: readonly PropertyDefinition[] = [
    P.start('file'),
    P.pair('name', T.string),
    P.pair('type', T.string),
    P.pair('data', T.string),
    P.pair('checksum', T.string),
  ];

  name?: string;
  type?: string;
  data?: string;
  checksum?: string;

  constructor(expr: string | List) {
    assign(this, parse_expr(expr, EmbeddedFile.DEFS));
  }

  /** Embedded payloads are not decoded here. */
  decompress_file(): undefined {
    return undefined;
  }
}

const LINE_CORRECTION = 1.0;

export class StrokeParams {
  constructor(
    public stroke: Stroke = new Stroke(),
    public dashed_line_gap_ratio = 3,
    public dashed_line_dash_ratio = 12,
  ) {}

  dot_length(w: number): number {
    return Math.max(1.0 - LINE_CORRECTION, 0.2) * w;
  }

  gap_length(w: number): number {
    return Math.max(this.dashed_line_gap_ratio + LINE_CORRECTION, 1.0) * w;
  }

  dash_length(w: number): number {
    return Math.max(this.dashed_line_dash_ratio - LINE_CORRECTION, 1.0) * w;
  }
}

export interface HasUniqueID {
  readonly unique_id: string | undefined;
}

export interface HasNetName {
  readonly netname: string | undefined;
}

export interface HasStrokeParams {
  readonly stroke_params: StrokeParams;
}

export interface HasResolveTextVars {
  resolve_text_var(name: string): string | undefined;
}

export type TextVarResolver = HasResolveTextVars | ((name: string) => string | undefined);

const ESCAPES: readonly [string, string][] = [
  ['{dblquote}', '"'],
  ['{quote}', "'"],
  ['{lt}', '<'],
  ['{gt}', '>'],
  ['{backslash}', '\\'],
  ['{slash}', '/'],
  ['{bar}', '|'],
  ['{comma}', ','],
  ['{colon}', ':'],
  ['{space}', ' '],
  ['{dollar}', '$'],
  ['{tab}', '\t'],
  ['{return}', '\n'],
  ['{brace}', '{'],
];

export function unescape_string(text: string): string {
  if (!text.includes('{')) return text;
  for (const [word, ch] of ESCAPES) {
    if (text.includes(word)) text = text.split(word).join(ch);
  }
  return text;
}

const MAX_PASSES = 8;
/** Expansions may nest (a property showing another property); deeper ones leave references as written. */
export const MAX_EXPANSION_DEPTH = 16;
/**
 * The work one shown text may cost, its nested expansions included: every
 * character a pass scans or an answer brings in counts one, every question to
 * a resolver `EXPANSION_ASK_COST`. Past it, the references left are kept as
 * written, so neither the time nor the shown text can grow without end.
 */
export const EXPANSION_BUDGET = 1 << 18;
export const EXPANSION_ASK_COST = 16;

/** The references being answered by the expansions now running, outermost first. */
const active: { resolver: TextVarResolver; name: string }[] = [];

/** A set of (resolver, name) references. */
type RefSet = Map<TextVarResolver, Set<string>>;

function has_ref(set: RefSet, resolver: TextVarResolver, name: string): boolean {
  return set.get(resolver)?.has(name) ?? false;
}

function add_ref(set: RefSet, resolver: TextVarResolver, name: string): boolean {
  let names = set.get(resolver);
  if (!names) set.set(resolver, (names = new Set()));
  if (names.has(name)) return false;
  names.add(name);
  return true;
}

/**
 * An answer worked out within the outermost expansion. Whether a reference met on the way stays as
 * written depends on the references being expanded around it (a cycle) and on how deep it is, so an
 * answer holds only where those give the same outcome: `met` are the references it looked at,
 * `outer` those of them that were being expanded around it, and the depth it reached is `reach`
 * levels below where it was asked (`cut_at`: the depth it was asked at, when the limit cut it).
 */
interface Answer {
  text: string | undefined;
  met: RefSet;
  outer: RefSet;
  reach: number;
  cut_at: number | null;
}

/** What the answer being worked out has looked at so far. */
interface Frame {
  met: RefSet;
  deepest: number;
  cut: boolean;
}

/**
 * What the outermost expansion now running has worked out: the answers per resolver and name
 * (fields that show each other would otherwise be worked out again for every path through them),
 * and the work left.
 */
interface Expansion {
  answers: Map<TextVarResolver, Map<string, Answer[]>>;
  frames: Frame[];
  budget: number;
  stopped: boolean;
  /** The cycle warnings given, by text and name: each is logged once. */
  reported: Map<string, Set<string>>;
}
let current: Expansion | undefined;

function capText(text: string): string {
  return text.length > RENDER_CAP ? text.slice(0, RENDER_CAP) + '…' : text;
}

/** Logs a cycle once per text and name; the warning's own text is work too. */
function cycle(exp: Expansion, name: string, text: string): void {
  let names = exp.reported.get(text);
  if (!names) exp.reported.set(text, (names = new Set()));
  if (names.has(name)) return;
  names.add(name);
  const message = `Cycle reference "${name}" in text "${capText(text)}"`;
  if (spend(exp, message.length, text)) log.warn(message);
}

function ask(resolver: TextVarResolver, name: string): string | undefined {
  return typeof resolver === 'function' ? resolver(name) : resolver.resolve_text_var(name);
}

/** Whether a reference stays as written: it is being expanded already, or the expansions nest too deep. */
function is_cut(exp: Expansion, resolver: TextVarResolver, name: string): boolean {
  const frame = exp.frames[exp.frames.length - 1];
  if (frame) {
    add_ref(frame.met, resolver, name);
    if (active.length > frame.deepest) frame.deepest = active.length;
  }
  if (active.length >= MAX_EXPANSION_DEPTH) {
    if (frame) frame.cut = true;
    return true;
  }
  return active.some((a) => a.resolver === resolver && a.name === name);
}

/** Whether a remembered answer holds with the references now being expanded. */
function holds(a: Answer): boolean {
  const depth = active.length;
  if (a.cut_at !== null ? depth !== a.cut_at : depth + a.reach >= MAX_EXPANSION_DEPTH) return false;
  let outer = 0;
  for (const { resolver, name } of active) {
    if (!has_ref(a.met, resolver, name)) continue;
    if (!has_ref(a.outer, resolver, name)) return false;
    outer++;
  }
  let size = 0;
  for (const names of a.outer.values()) size += names.size;
  return outer === size;
}

/** Adds what an answer looked at to the answer being worked out around it. */
function merge(exp: Expansion, into: Frame | undefined, met: RefSet, deepest: number, cut: boolean, text: string): void {
  if (!into) return;
  let looked = 0;
  for (const [resolver, names] of met) {
    for (const name of names) {
      add_ref(into.met, resolver, name);
      looked++;
    }
  }
  if (deepest > into.deepest) into.deepest = deepest;
  if (cut) into.cut = true;
  spend(exp, looked, text);
}

/** The resolver's answer, worked out once per outermost expansion and set of outer references. */
function answer_of(exp: Expansion, resolver: TextVarResolver, name: string, text: string): string | undefined {
  let known = exp.answers.get(resolver);
  if (!known) exp.answers.set(resolver, (known = new Map()));
  let list = known.get(name);
  if (!list) known.set(name, (list = []));
  const depth = active.length;
  const around = exp.frames[exp.frames.length - 1];
  for (const a of list) {
    if (!spend(exp, 1 + depth, text)) return undefined;
    if (!holds(a)) continue;
    merge(exp, around, a.met, depth + a.reach, a.cut_at !== null, text);
    return a.text;
  }
  const frame: Frame = { met: new Map(), deepest: depth, cut: false };
  exp.frames.push(frame);
  active.push({ resolver, name });
  let answer: string | undefined;
  try {
    answer = ask(resolver, name);
  } finally {
    active.pop();
    exp.frames.pop();
  }
  answer = answer !== undefined && answer !== null ? String(answer) : undefined;
  if (!exp.stopped) {
    const outer: RefSet = new Map();
    for (const a of active) if (has_ref(frame.met, a.resolver, a.name)) add_ref(outer, a.resolver, a.name);
    list.push({ text: answer, met: frame.met, outer, reach: frame.deepest - depth, cut_at: frame.cut ? depth : null });
  }
  merge(exp, around, frame.met, frame.deepest, frame.cut, text);
  return answer;
}

/** Takes work from the budget; false (with one warning) once it is spent. */
function spend(exp: Expansion, cost: number, text: string): boolean {
  if (exp.stopped) return false;
  exp.budget -= cost;
  if (exp.budget >= 0) return true;
  exp.stopped = true;
  log.warn(`Text variables left unexpanded: too much work in text "${capText(text)}"`);
  return false;
}

/**
 * The text as shown: escape words replaced, then ${NAME} references replaced by
 * the resolver's answers, each name at most once per text, in at most eight
 * passes. A reference to a name whose own answer is being worked out (a
 * property that shows itself) is a cycle too and stays as written.
 */
export function expand_text_vars(text: string, resolver?: TextVarResolver): string {
  text = unescape_string(text);
  if (!resolver || !text.includes('${')) return text;
  if (current) return expand(text, resolver, current);
  const exp: Expansion = {
    answers: new Map(),
    frames: [],
    budget: EXPANSION_BUDGET,
    stopped: false,
    reported: new Map(),
  };
  current = exp;
  try {
    return expand(text, resolver, exp);
  } finally {
    current = undefined;
  }
}

function expand(text: string, resolver: TextVarResolver, exp: Expansion): string {
  const seen = new Set<string>();
  for (let pass = 0; pass < MAX_PASSES; pass++) {
    const start = text;
    if (!spend(exp, start.length, start)) break;
    let added = false;
    text = start.replace(/\$\{([^}\n]+)\}/g, (whole, name: string) => {
      if (seen.has(name)) {
        cycle(exp, name, start);
        return whole;
      }
      if (is_cut(exp, resolver, name)) {
        cycle(exp, name, start);
        return whole;
      }
      if (!spend(exp, EXPANSION_ASK_COST, start)) return whole;
      const answer = answer_of(exp, resolver, name, start);
      if (answer === undefined || !spend(exp, answer.length, start)) return whole;
      seen.add(name);
      added = true;
      return answer;
    });
    if (!added) break;
  }
  return text;
}

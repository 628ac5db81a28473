// Second stage of the KiCad reader: one list onto a plain record, by a table
// of property definitions.

import { Color } from '../base/color';
import { Logger } from '../base/log';
import { Vec2 } from '../base/math/vec2';
import { listify, type Item, type List } from './tokenizer';

export type { Item, List } from './tokenizer';

export const log = new Logger('canvas:parser');

/** Longest rendering of an item or expression embedded in a warning or error text. */
export const RENDER_CAP = 2000;

/**
 * An item in the form used in messages: texts as they are, numbers in their
 * shortest form, lists flattened with "," between items. Walks with an explicit
 * stack and stops after `cap` characters, marking the cut with "…".
 */
export function render(item: Item | undefined, cap = RENDER_CAP): string {
  if (!Array.isArray(item)) return item === undefined ? 'undefined' : String(item);
  let out = '';
  let first = true;
  const stack: [List, number][] = [[item, 0]];
  while (stack.length) {
    const top = stack[stack.length - 1]!;
    const [list, i] = top;
    if (i >= list.length) {
      stack.pop();
      continue;
    }
    top[1] = i + 1;
    const x = list[i];
    if (Array.isArray(x)) {
      if (x.length) {
        stack.push([x, 0]);
        continue;
      }
      // an empty list renders as an empty item
      out += first ? '' : ',';
      first = false;
      continue;
    }
    out += (first ? '' : ',') + (x === undefined ? 'undefined' : String(x));
    first = false;
    if (out.length > cap) return out.slice(0, cap) + '…';
  }
  return out;
}

export enum Kind {
  start = 'start',
  positional = 'positional',
  pair = 'pair',
  list = 'list',
  atom = 'atom',
  item_list = 'item_list',
  expr = 'expr',
}

// Records built by the reader are open maps from field names to values.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Rec = Record<string, any>;

/** (record being built, definition name, element, model under construction) → value to store. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Processor = (obj: Rec, name: string, e: any, owner?: unknown) => any;

export interface PropertyDefinition {
  name: string;
  kind: Kind;
  accepts?: readonly string[];
  fn: Processor;
}

/** Stands in an item definition's arguments for the model that is being read. */
export const OWNER: unique symbol = Symbol('owner');

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Ctor = new (e: any, ...args: any[]) => unknown;

const substitute = (args: unknown[], owner: unknown): unknown[] =>
  args.includes(OWNER) ? args.map((a) => (a === OWNER ? owner : a)) : args;

export const T = {
  any: ((_obj, _name, e) => e) as Processor,

  boolean: ((_obj, _name, e) => {
    switch (e) {
      case 'false':
      case 'no':
        return false;
      case 'true':
      case 'yes':
        return true;
      default:
        return !(e === undefined || e === null || e === 0 || e === '' || Number.isNaN(e));
    }
  }) as Processor,

  string: ((_obj, _name, e) => (typeof e === 'string' ? e : undefined)) as Processor,

  number: ((_obj, _name, e) => (typeof e === 'number' && !Number.isNaN(e) ? e : undefined)) as Processor,

  /** A number in degrees; one too large to hold (a bare word of 400 digits) ends the read. */
  angle: ((_obj, name, e) => {
    if (typeof e !== 'number' || Number.isNaN(e)) return undefined;
    if (!Number.isFinite(e)) throw new Error(`Invalid angle ${e} for ${name}.`);
    return e;
  }) as Processor,

  item(cls: Ctor, ...args: unknown[]): Processor {
    return (_obj, _name, e, owner) => new cls(e, ...substitute(args, owner));
  },

  object(start: Rec | null | undefined, defs: readonly PropertyDefinition[]): Processor {
    const tables = new Map<string, PropertyDefinition[]>();
    return (obj, name, e, owner) => {
      let table = tables.get(name);
      if (!table) {
        table = [P.start(name), ...defs];
        tables.set(name, table);
      }
      const base = start === null ? {} : (obj[name] ?? start ?? {});
      return Object.assign({}, base, parse_expr(e, table, owner));
    };
  },

  vec2: ((_obj, _name, e) => new Vec2(e[1], e[2])) as Processor,

  color: ((_obj, _name, e) => new Color(e[1] / 255, e[2] / 255, e[3] / 255, e[4] ?? 1)) as Processor,

  choice(...pairs: [string, Processor][]): Processor {
    return (obj, name, e, owner) => {
      const head = Array.isArray(e) ? e[0] : undefined;
      for (const [prefix, type] of pairs) {
        if (prefix === head) return type(obj, name, e, owner);
      }
      throw new Error(`No matched for ${render(e)}`);
    };
  },
};

export const P = {
  start(name: string): PropertyDefinition {
    return { name, kind: Kind.start, fn: T.string };
  },

  positional(name: string, type: Processor = T.any): PropertyDefinition {
    return { name, kind: Kind.positional, fn: type };
  },

  pair(name: string, type: Processor = T.any): PropertyDefinition {
    return { name, kind: Kind.pair, accepts: [name], fn: (obj, n, e, o) => type(obj, n, e[1], o) };
  },

  list(name: string, type: Processor = T.any): PropertyDefinition {
    return {
      name,
      kind: Kind.list,
      accepts: [name],
      fn: (obj, n, e: List, o) => {
        const out = new Array(e.length - 1);
        for (let i = 1; i < e.length; i++) out[i - 1] = type(obj, n, e[i], o);
        return out;
      },
    };
  },

  collection(name: string, accept: string, type: Processor = T.any): PropertyDefinition {
    return {
      name,
      kind: Kind.item_list,
      accepts: [accept],
      fn: (obj, n, e, o) => {
        const list = (obj[n] as unknown[] | undefined) ?? [];
        list.push(type(obj, n, e, o));
        return list;
      },
    };
  },

  mapped_collection(
    name: string,
    accept: string,
    key: (value: any) => unknown, // eslint-disable-line @typescript-eslint/no-explicit-any
    type: Processor = T.any,
  ): PropertyDefinition {
    return {
      name,
      kind: Kind.item_list,
      accepts: [accept],
      fn: (obj, n, e, o) => {
        const map = (obj[n] as Map<unknown, unknown> | undefined) ?? new Map();
        const v = type(obj, n, e, o);
        map.set(key(v), v);
        return map;
      },
    };
  },

  dict(name: string, accept: string, type: Processor = T.any): PropertyDefinition {
    return {
      name,
      kind: Kind.item_list,
      accepts: [accept],
      fn: (obj, n, e: List, o) => {
        const rec = (obj[n] as Rec | undefined) ?? {};
        rec[e[1] as string] = type(obj, n, e.slice(2), o);
        return rec;
      },
    };
  },

  /** A flag (name only) or a choice among words (with values). */
  atom(name: string, values?: readonly string[]): PropertyDefinition {
    const accepts = values ?? [name];
    const type = values ? T.string : T.boolean;
    return {
      name,
      kind: Kind.atom,
      accepts,
      fn: (obj, n, e, o) => {
        if (Array.isArray(e)) {
          if (e.length === 1) e = e[0];
          else if (e.length === 2 && accepts.includes(e[0] as string)) e = e[1];
        }
        return type(obj, n, e, o);
      },
    };
  },

  expr(name: string, type: Processor = T.any): PropertyDefinition {
    return { name, kind: Kind.expr, accepts: [name], fn: type };
  },

  object(name: string, start: Rec | null | undefined, defs: readonly PropertyDefinition[]): PropertyDefinition {
    return P.expr(name, T.object(start, defs));
  },

  item(name: string, cls: Ctor, ...args: unknown[]): PropertyDefinition {
    return P.expr(name, T.item(cls, ...args));
  },

  vec2(name: string): PropertyDefinition {
    return P.expr(name, T.vec2);
  },

  color(name = 'color'): PropertyDefinition {
    return P.expr(name, T.color);
  },
};

interface Lookup {
  start?: PropertyDefinition;
  positional: PropertyDefinition[];
  keyed: Map<string, PropertyDefinition>;
}

const lookups = new WeakMap<readonly PropertyDefinition[], Lookup>();

function lookupFor(defs: readonly PropertyDefinition[]): Lookup {
  let l = lookups.get(defs);
  if (l) return l;
  l = { positional: [], keyed: new Map() };
  for (const d of defs) {
    if (d.kind === Kind.start) l.start = d;
    else if (d.kind === Kind.positional) l.positional.push(d);
    else for (const w of d.accepts ?? []) l.keyed.set(w, d);
  }
  lookups.set(defs, l);
  return l;
}

/**
 * Maps one expression onto a record. `expr` is source text or an already
 * listed expression; `owner` is the model being read, handed to the
 * processors (item definitions use it for OWNER).
 */
export function parse_expr(expr: string | List, defs: readonly PropertyDefinition[], owner?: unknown): Rec {
  if (typeof expr === 'string') {
    log.info(`Parsing expression with ${expr.length} chars`);
    const items = listify(expr);
    expr = items.length === 1 && Array.isArray(items[0]) ? items[0] : items;
  }
  const lookup = lookupFor(defs);
  const out: Rec = {};
  let from = 0;
  if (lookup.start) {
    if (expr[0] !== lookup.start.name) {
      throw new Error(
        `Expression must start with ${lookup.start.name}, but found ${render(expr[0])} in ${render(expr.slice(1))}`,
      );
    }
    from = 1;
  }
  let n = 0;
  for (let i = from; i < expr.length; i++) {
    const item = expr[i]!;
    let def: PropertyDefinition | undefined;
    if (typeof item === 'string') {
      const d = lookup.keyed.get(item);
      if (d && d.kind === Kind.atom) def = d;
    }
    if (!def && (typeof item === 'string' || (typeof item === 'number' && !Number.isNaN(item)))) {
      def = lookup.positional[n];
      if (!def) {
        const where = render(expr.slice(from));
        log.warn(`Bare element ${render(item)} is undefined at position ${n} in expression ${where}`);
        continue;
      }
      n++;
    } else if (Array.isArray(item)) {
      const head = item[0];
      if (typeof head === 'string') def = lookup.keyed.get(head);
    }
    if (!def) {
      log.warn(`No definition found for element ${render(item)} in expression ${render(expr.slice(from))}`);
      continue;
    }
    out[def.name] = def.fn(out, def.name, item, owner);
  }
  return out;
}

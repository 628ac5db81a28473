// A model as plain data, for comparing two readings of a document: class
// names kept, maps as entry lists, back references to owners left out.

export type Canon = (value: object, dumped: Record<string, unknown>) => void;

const SKIPPED = new Set(['parent', 'project']);

/**
 * Dumps a model graph. `canon` may rewrite each dumped object (for fields
 * that a writer spells another way but that mean the same).
 */
export function dumpModel(value: unknown, canon?: Canon): unknown {
  const seen = new Set<object>();
  const walk = (v: unknown): unknown => {
    if (v === null || typeof v !== 'object') return typeof v === 'function' ? undefined : v;
    if (seen.has(v)) return '[cycle]';
    seen.add(v);
    try {
      if (Array.isArray(v)) return v.map(walk);
      if (v instanceof Map) return { $map: [...v].map(([k, x]) => [walk(k), walk(x)]) };
      if (v instanceof Set) return { $set: [...v].map(walk) };
      const out: Record<string, unknown> = { $class: v.constructor?.name };
      for (const key of Object.keys(v)) {
        if (SKIPPED.has(key)) continue;
        const x = walk((v as Record<string, unknown>)[key]);
        if (x !== undefined) out[key] = x;
      }
      canon?.(v, out);
      return out;
    } finally {
      seen.delete(v);
    }
  };
  return walk(value);
}

/** The path and the two values of the first place where two dumps differ, or undefined. */
export function firstDifference(a: unknown, b: unknown, path = ''): string | undefined {
  if (Object.is(a, b)) return undefined;
  const show = (x: unknown): string => {
    const t = JSON.stringify(x);
    return t === undefined ? String(x) : t.length > 200 ? t.slice(0, 200) + '…' : t;
  };
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object' || Array.isArray(a) !== Array.isArray(b)) {
    return `${path || '.'}: ${show(a)} != ${show(b)}`;
  }
  if (Array.isArray(a) && Array.isArray(b)) {
    for (let i = 0; i < Math.max(a.length, b.length); i++) {
      if (i >= a.length || i >= b.length) return `${path}: length ${a.length} != ${b.length}`;
      const d = firstDifference(a[i], b[i], `${path}[${i}]`);
      if (d) return d;
    }
    return undefined;
  }
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  for (const k of new Set([...Object.keys(ra), ...Object.keys(rb)])) {
    const d = firstDifference(ra[k], rb[k], `${path}.${k}`);
    if (d) return d;
  }
  return undefined;
}

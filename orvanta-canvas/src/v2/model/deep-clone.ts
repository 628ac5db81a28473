// Deep copies of model graphs.

const BACK_REFERENCES = new Set(['parent', 'project']);

/**
 * A deep copy: every object copied once (shared and cyclic references stay
 * shared and cyclic), arrays, maps and sets element by element, other objects
 * as new objects of the same class with their own enumerable properties.
 * "parent" and "project" point into the copy when their object is copied
 * too, and otherwise stay shared with the original, so a cloned item never
 * drags its document along. Values that are not objects, and functions, are
 * returned as they are.
 */
export function deepClone<T>(value: T): T {
  const copies = new Map<object, object>();
  const backRefs: { copy: Record<string, unknown>; key: string; target: object }[] = [];

  const copy = (v: unknown): unknown => {
    if (v === null || typeof v !== 'object') return v;
    const done = copies.get(v);
    if (done) return done;
    if (Array.isArray(v)) {
      const out: unknown[] = [];
      copies.set(v, out);
      for (const x of v) out.push(copy(x));
      return out;
    }
    if (v instanceof Map) {
      const out = new Map();
      copies.set(v, out);
      for (const [k, x] of v) out.set(copy(k), copy(x));
      return out;
    }
    if (v instanceof Set) {
      const out = new Set();
      copies.set(v, out);
      for (const x of v) out.add(copy(x));
      return out;
    }
    const out = Object.create(Object.getPrototypeOf(v)) as Record<string, unknown>;
    copies.set(v, out);
    for (const key of Object.keys(v)) {
      const x = (v as Record<string, unknown>)[key];
      if (BACK_REFERENCES.has(key) && x !== null && typeof x === 'object') {
        backRefs.push({ copy: out, key, target: x });
        out[key] = x;
      } else {
        out[key] = copy(x);
      }
    }
    // back references are often kept out of enumeration: carry them too
    for (const key of BACK_REFERENCES) {
      const d = Object.getOwnPropertyDescriptor(v, key);
      if (d && !d.enumerable && 'value' in d) {
        Object.defineProperty(out, key, { ...d });
        if (d.value !== null && typeof d.value === 'object') backRefs.push({ copy: out, key, target: d.value });
      }
    }
    return out;
  };

  const result = copy(value) as T;
  for (const { copy: c, key, target } of backRefs) {
    const inside = copies.get(target);
    if (inside) c[key] = inside;
  }
  return result;
}

// List helpers.

export function as_array<T>(v: T | T[]): T[] {
  return Array.isArray(v) ? v : [v];
}

export function iterable_as_array<T>(v: Iterable<T> | T[]): T[] {
  return Array.isArray(v) ? v : Array.from(v);
}

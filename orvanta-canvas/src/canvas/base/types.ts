// Small type tests shared by the models.

export function is_string(v: unknown): v is string {
  return typeof v === 'string';
}

export function is_number(v: unknown): v is number {
  return typeof v === 'number' && !Number.isNaN(v);
}

export function is_iterable<T>(v: unknown): v is Iterable<T> {
  return v !== null && v !== undefined && typeof (v as Iterable<T>)[Symbol.iterator] === 'function';
}

export function is_array<T = unknown>(v: unknown): v is T[] {
  return Array.isArray(v);
}

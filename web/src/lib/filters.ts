// Parameter filters: when one counts, and the edits the facet controls make.

import type { SpecFilter } from './types';

export const emptySpec = (key: string): SpecFilter => ({ key, values: [], min: null, max: null });

export function isActiveSpec(f: SpecFilter): boolean {
  return f.values.length > 0 || f.min !== null || f.max !== null;
}

/** The active filters in the map's order, without the one for `exceptKey`. */
export function activeSpecs(map: ReadonlyMap<string, SpecFilter>, exceptKey?: string): SpecFilter[] {
  return [...map.values()].filter((f) => f.key !== exceptKey && isActiveSpec(f));
}

/** A bound typed into a number input: blank or not a number gives none. */
export function parseBound(text: string): number | null {
  const t = text.trim();
  if (t === '') return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

export function toggleValue(f: SpecFilter, value: string): SpecFilter {
  const values = f.values.includes(value) ? f.values.filter((v) => v !== value) : [...f.values, value];
  return { ...f, values };
}

// Counters that tell stale answers from current ones, and the merge of a
// further page of results.

import { partKey } from './format';
import type { PartRow } from './types';

export const PAGE_SIZE = 100;

/** A generation counter: each `next` makes every earlier generation stale. */
export class Generation {
  #current = 0;
  get current(): number {
    return this.#current;
  }
  next(): number {
    return ++this.#current;
  }
  isCurrent(g: number): boolean {
    return g === this.#current;
  }
}

/**
 * Appends the rows of a further page that are not shown yet. Paging ends on a
 * short page, or on a page that brings nothing new.
 */
export function mergePage(shown: PartRow[], page: PartRow[]): { rows: PartRow[]; end: boolean } {
  let end = page.length < PAGE_SIZE;
  const seen = new Set(shown.map(partKey));
  const fresh = page.filter((r) => !seen.has(partKey(r)));
  if (fresh.length === 0) return { rows: shown, end: true };
  return { rows: [...shown, ...fresh], end };
}

// Display formats of catalog values.

import type { LibraryListItem, PartRow, SpecFilter } from './types';

/** A price with exactly four decimals, or "—" when there is none. */
export function formatPrice(price: number | null | undefined): string {
  if (price == null || !(price > 0)) return '—';
  return `$${price.toFixed(4)}`;
}

/** A stock count shortened to M (one decimal) or K (whole), else the plain number. */
export function formatStock(stock: number): string {
  if (stock >= 1_000_000) return `${(stock / 1_000_000).toFixed(1)}M`;
  if (stock >= 1_000) return `${Math.round(stock / 1_000)}K`;
  return String(stock);
}

export type Tier = 'Basic' | 'Preferred' | 'Extended';

export function tierLabel(row: Pick<PartRow, 'basic' | 'preferred'>): Tier {
  if (row.basic) return 'Basic';
  if (row.preferred) return 'Preferred';
  return 'Extended';
}

/** Identifies a row for de-duplication and selection. */
export function partKey(row: Pick<PartRow, 'source' | 'lcsc'>): string {
  return `${row.source}:${row.lcsc}`;
}

/** A count with the locale's digit grouping. */
export function formatCount(n: number): string {
  return n.toLocaleString();
}

export function sizeText(lib: Pick<LibraryListItem, 'size_mb'>): string {
  return `${Math.round(lib.size_mb)} MB`;
}

/** A parameter facet's title: the key, and its unit in parentheses when it has one. */
export function facetTitle(facet: { key: string; unit: string | null }): string {
  return facet.unit ? `${facet.key} (${facet.unit})` : facet.key;
}

/** The text of an active parameter filter's chip. */
export function specChipText(f: SpecFilter): string {
  const what = f.values.length > 0 ? String(f.values.length) : `${f.min ?? ''}–${f.max ?? ''}`;
  return `${f.key}: ${what} ×`;
}

/** The name a row shows first: its manufacturer part number, else its manufacturer. */
export function rowTitle(row: Pick<PartRow, 'mfr' | 'manufacturer'>): string {
  return row.mfr || row.manufacturer;
}

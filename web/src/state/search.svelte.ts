// The search box, the first page of results and the further pages that the
// list fetches while it scrolls.

import { searchParts } from '../lib/commands';
import { Generation, mergePage, PAGE_SIZE } from '../lib/paging';
import type { FilterGroup, PartRow, SpecFilter } from '../lib/types';
import { app } from './app.svelte';
import {
  activeSpecFilters,
  clearFacetLists,
  clearFilters,
  filterArgs,
  filters,
  hasFilters,
  refreshFacets,
} from './filters.svelte';

export const DEBOUNCE_MS = 200;
export const MIN_QUERY = 2;

export const SORT_OPTIONS = [
  ['Stock ↓', 'stock_desc'],
  ['Stock ↑', 'stock_asc'],
  ['Price ↑', 'price_asc'],
  ['Price ↓', 'price_desc'],
  ['Part # (LCSC)', 'lcsc_asc'],
  ['MPN A–Z', 'mpn_asc'],
] as const;

class SearchState {
  query = $state('');
  results = $state.raw<PartRow[]>([]);
  searching = $state(false);
  loadingMore = $state(false);
  endReached = $state(false);
  sortKey = $state('stock_desc');
  selectedPart = $state.raw<PartRow | null>(null);
  /** Raised when a further page is in and paging goes on: the list watches its end again. */
  watchTick = $state(0);
}

export const search = new SearchState();
const generation = new Generation();
let timer: ReturnType<typeof setTimeout> | undefined;

/** What the shown first page was asked with; its further pages ask the same. */
interface PageArgs {
  query: string;
  filters: FilterGroup;
  specs: SpecFilter[];
  sort: string;
}
let shown: PageArgs | null = null;
/** First pages whose answer (with its facet refresh) is still out; `searching` while any is. */
let running = 0;

function fetchPage(a: PageArgs, offset: number): Promise<PartRow[]> {
  return searchParts(a.query, null, 0, PAGE_SIZE, a.filters, a.specs, offset, a.sort);
}

export function onQueryInput(): void {
  clearTimeout(timer);
  timer = setTimeout(() => {
    clearFilters();
    void runSearch();
  }, DEBOUNCE_MS);
}

export function isBrowseMode(): boolean {
  return filters.category !== null && search.query.trim().length < MIN_QUERY;
}

export async function runSearch(): Promise<void> {
  const query = search.query.trim();
  generation.next();
  search.endReached = false;
  search.loadingMore = false;
  if (query.length < MIN_QUERY && !hasFilters()) {
    search.results = [];
    search.selectedPart = null;
    clearFacetLists();
    return;
  }
  running++;
  search.searching = true;
  const args: PageArgs = { query, filters: filterArgs(), specs: activeSpecFilters(), sort: search.sortKey };
  shown = args;
  try {
    const rows = await fetchPage(args, 0);
    search.results = rows;
    search.endReached = rows.length < PAGE_SIZE;
    await refreshFacets(query);
  } catch (e) {
    app.errorText = String(e);
  } finally {
    running--;
    search.searching = running > 0;
  }
}

export async function loadMore(): Promise<void> {
  if (search.loadingMore || search.endReached || search.searching || shown === null) return;
  const mine = generation.current;
  search.loadingMore = true;
  try {
    // A text typed since waits for its own search.
    const rows = await fetchPage(shown, search.results.length);
    if (!generation.isCurrent(mine)) return;
    const merged = mergePage(search.results, rows);
    search.results = merged.rows;
    if (merged.end) search.endReached = true;
  } catch {
    if (generation.isCurrent(mine)) search.endReached = true;
  } finally {
    if (generation.isCurrent(mine)) {
      search.loadingMore = false;
      if (!search.endReached) search.watchTick++;
    }
  }
}

export function browseCategory(category: string, subcategory: string | null): Promise<void> {
  search.query = '';
  filters.manufacturer = null;
  filters.pkg = null;
  filters.specFilters = new Map();
  filters.category = category;
  filters.subcategory = subcategory;
  search.selectedPart = null;
  return runSearch();
}

export function backToCategories(): void {
  search.query = '';
  clearFilters();
  search.results = [];
  search.selectedPart = null;
  generation.next();
  search.endReached = false;
  search.loadingMore = false;
}

// The search box, the first page of results, the further pages that the list
// fetches while it scrolls, and every filter change, each of which runs a new
// first page. Stands above the filters (filters.svelte.ts), which never run a
// search themselves.

import { searchParts } from '../lib/commands';
import { afterNextFrame } from '../lib/frame';
import { Generation, mergePage, PAGE_SIZE } from '../lib/paging';
import type { CategoryCount, FilterGroup, PartRow, SpecFilter } from '../lib/types';
import {
  activeSpecFilters,
  chooseCategoryFacet,
  chooseSpecBound,
  chooseSpecValue,
  clearCategory,
  clearCategoryTree,
  clearFacetLists,
  clearFilters,
  clearSpec,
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
  /**
   * The first page of the text in the box (or of the filters and sort chosen)
   * is still to come: typed and waiting for its debounce, or asked and not
   * answered. Until it is in, no "No results" is shown for it.
   */
  awaiting = $state(false);
  /** The error text of the current search's failed first page, shown in place of its rows. */
  failure = $state('');
  /** The error text of a further page that failed; paging has ended on it. */
  moreFailure = $state('');
  /** Raised when a further page is in and paging goes on: the list watches its end again. */
  watchTick = $state(0);
  /** Raised when a new first page is shown: the list goes back to its first row. */
  firstPageTick = $state(0);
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

function fetchPage(a: PageArgs, offset: number): Promise<PartRow[]> {
  return searchParts(a.query, null, 0, PAGE_SIZE, a.filters, a.specs, offset, a.sort);
}

/** The search whose first page is on its way (while current, no further page of the rows shown is asked). */
let firstPageOf = 0;
/** A key went into the box and its search is still to come. */
let inputPending = false;

/**
 * The search box's input. The text and the wait for its first page change in
 * one step: in between, the column would tell "No results" for a text that
 * has not been searched yet.
 */
export function onQueryInput(text: string): void {
  clearTimeout(timer);
  inputPending = true;
  search.awaiting = true;
  search.query = text;
  timer = setTimeout(() => {
    inputPending = false;
    clearFilters();
    void runSearch();
  }, DEBOUNCE_MS);
}

export function isBrowseMode(): boolean {
  return filters.category !== null && search.query.trim().length < MIN_QUERY;
}

export async function runSearch(): Promise<void> {
  const query = search.query.trim();
  const mine = generation.next();
  search.loadingMore = false;
  search.searching = false;
  search.failure = '';
  search.moreFailure = '';
  if (query.length < MIN_QUERY && !hasFilters()) {
    search.endReached = false;
    search.results = [];
    search.selectedPart = null;
    search.awaiting = inputPending;
    clearFacetLists();
    return;
  }
  search.searching = true;
  search.awaiting = true;
  const args: PageArgs = { query, filters: filterArgs(), specs: activeSpecFilters(), sort: search.sortKey };
  const current = () => generation.isCurrent(mine);
  try {
    firstPageOf = mine;
    const rows = await fetchPage(args, 0).finally(() => {
      if (firstPageOf === mine) firstPageOf = 0;
    });
    // A first page of a text, filter or sort replaced meanwhile (or of a list
    // that was left) is dropped with everything that would follow it.
    if (!current()) return;
    shown = args;
    search.results = rows;
    search.endReached = rows.length < PAGE_SIZE;
    search.awaiting = inputPending;
    search.firstPageTick++;
    // While a newer text waits for its debounce, its own search (or the
    // emptied box) decides the facets: the lists of this one would be thrown
    // away, after holding the database thread for nothing.
    if (inputPending) return;
    // The rows are drawn first: the facet columns built from the lists' answers
    // would otherwise land in the same frame and hold the rows back. A text
    // typed or a search started meanwhile decides the lists as above.
    await afterNextFrame();
    if (!current()) return;
    if (!inputPending) await refreshFacets(query, current);
  } catch (e) {
    if (!current()) return;
    // The error takes the place of the rows, which belong to another text,
    // filter or sort; so do the count lists counted for them.
    shown = null;
    search.results = [];
    search.endReached = true;
    search.failure = String(e);
    search.awaiting = inputPending;
    clearFacetLists();
  } finally {
    // The spinner is the current search's; a replaced one ends nothing.
    if (current()) search.searching = false;
  }
}

export async function loadMore(): Promise<void> {
  // The rows shown page on while their facet lists are asked; not while a
  // new first page is on its way.
  if (search.loadingMore || search.endReached || generation.isCurrent(firstPageOf) || shown === null) return;
  const mine = generation.current;
  search.loadingMore = true;
  try {
    // A text typed since waits for its own search.
    const rows = await fetchPage(shown, search.results.length);
    if (!generation.isCurrent(mine)) return;
    const merged = mergePage(search.results, rows);
    search.results = merged.rows;
    if (merged.end) search.endReached = true;
  } catch (e) {
    // Paging ends; the end of the list says why it stops short.
    if (generation.isCurrent(mine)) {
      search.endReached = true;
      search.moreFailure = String(e);
    }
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
  search.failure = '';
  search.moreFailure = '';
  search.awaiting = false;
  generation.next();
  search.searching = false;
  search.endReached = false;
  search.loadingMore = false;
}

/**
 * The open libraries changed: nothing of the old search stays (text, filters,
 * rows, facets, chosen part) and the browser's groups go until they are asked
 * again; answers still out for any of it are dropped.
 */
export function forgetSearch(): void {
  clearTimeout(timer);
  inputPending = false;
  backToCategories();
  clearFacetLists();
  clearCategoryTree();
}

// ---- filter changes: each runs a new first page ------------------------------

export function clearAllFilters(): Promise<void> {
  clearFilters();
  return runSearch();
}

export function toggleCategoryFacet(row: CategoryCount): Promise<void> {
  chooseCategoryFacet(row);
  return runSearch();
}

export function toggleManufacturer(name: string): Promise<void> {
  filters.manufacturer = filters.manufacturer === name ? null : name;
  return runSearch();
}

export function togglePackage(name: string): Promise<void> {
  filters.pkg = filters.pkg === name ? null : name;
  return runSearch();
}

export function toggleSpecValue(key: string, value: string): Promise<void> {
  chooseSpecValue(key, value);
  return runSearch();
}

export function setSpecBound(key: string, which: 'min' | 'max', text: string): Promise<void> {
  chooseSpecBound(key, which, text);
  return runSearch();
}

/** The chip of the subcategory: clears category and subcategory and the parameter filters. */
export function clearSubcategory(): Promise<void> {
  clearCategory();
  return runSearch();
}

/** The chip of a parameter filter: resets it to no values and no bounds. */
export function resetSpec(key: string): Promise<void> {
  clearSpec(key);
  return runSearch();
}

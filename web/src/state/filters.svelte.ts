// The filters column: the plain filters, the parameter filters, the facet
// lists counted for the current search, and the category browser's groups.
// The changes that run a new search live with the search (search.svelte.ts).

import { buildCategoryTree, type CategoryGroup } from '../lib/categories';
import {
  getCategories,
  getCategoryFacets,
  getManufacturers,
  getPackages,
  getSpecValueFacets,
} from '../lib/commands';
import { activeSpecs, emptySpec, parseBound, toggleValue } from '../lib/filters';
import { Generation } from '../lib/paging';
import type { CategoryCount, CategoryFacet, FacetValue, FilterGroup, NameCount, SpecFilter } from '../lib/types';

export const ROW_LIMITS = { package: 60, manufacturer: 60, category: 80, facetValues: 40 } as const;

class FiltersState {
  category = $state<string | null>(null);
  subcategory = $state<string | null>(null);
  manufacturer = $state<string | null>(null);
  pkg = $state<string | null>(null);
  /** Parameter filters by key; replaced whole on every change. */
  specFilters = $state.raw<ReadonlyMap<string, SpecFilter>>(new Map());
  categoryCounts = $state.raw<CategoryCount[]>([]);
  manufacturerCounts = $state.raw<NameCount[]>([]);
  packageCounts = $state.raw<NameCount[]>([]);
  categoryFacets = $state.raw<CategoryFacet[]>([]);
  facetValues = $state.raw<Record<string, FacetValue[]>>({});
  categoryTree = $state.raw<CategoryGroup[]>([]);
}

export const filters = new FiltersState();

export function filterArgs(): FilterGroup {
  return {
    manufacturer: filters.manufacturer,
    category: filters.category,
    subcategory: filters.subcategory,
    package: filters.pkg,
  };
}

export function activeSpecFilters(exceptKey?: string): SpecFilter[] {
  return activeSpecs(filters.specFilters, exceptKey);
}

/** The active spec filter of one key, as a list (empty when it has none). */
function ownSpecFilters(key: string): SpecFilter[] {
  return activeSpecFilters().filter((f) => f.key === key);
}

export function hasFilters(): boolean {
  return (
    filters.category !== null ||
    filters.subcategory !== null ||
    filters.manufacturer !== null ||
    filters.pkg !== null ||
    activeSpecFilters().length > 0
  );
}

export function clearFilters(): void {
  filters.category = null;
  filters.subcategory = null;
  filters.manufacturer = null;
  filters.pkg = null;
  filters.specFilters = new Map();
  filters.categoryFacets = [];
  filters.facetValues = {};
}

/** Empties the three count lists and the parameter facets (a search with nothing to search). */
export function clearFacetLists(): void {
  filters.categoryCounts = [];
  filters.manufacturerCounts = [];
  filters.packageCounts = [];
  filters.categoryFacets = [];
  filters.facetValues = {};
}

/** The answer of a list request, or an empty list for one that failed. */
function orEmpty<T>(answer: PromiseSettledResult<T[]>): T[] {
  return answer.status === 'fulfilled' ? answer.value : [];
}

/**
 * The three count lists for `query`, fetched together and shown together,
 * then the parameter facets. A list whose request fails is emptied: what it
 * showed counted another text or other filters. `current` tells whether the
 * search they count is still the one shown: once it is not, their answers
 * change nothing and the parameter facets are not asked for.
 */
export async function refreshFacets(query: string, current: () => boolean = () => true): Promise<void> {
  const specs = activeSpecFilters();
  const f = filterArgs();
  const [cats, mfrs, pkgs] = await Promise.allSettled([
    getCategories(null, query, f, specs),
    getManufacturers(null, query, f, specs),
    getPackages(null, query, f, specs),
  ]);
  if (!current()) return;
  filters.categoryCounts = orEmpty(cats);
  filters.manufacturerCounts = orEmpty(mfrs);
  filters.packageCounts = orEmpty(pkgs);
  await refreshSpecFacets(query, current);
}

/**
 * The parameter facets of the chosen category and the value lists of its enum
 * keys; as with the count lists, one that cannot be asked is emptied.
 */
export async function refreshSpecFacets(query: string, current: () => boolean = () => true): Promise<void> {
  const category = filters.category;
  if (category === null) {
    filters.categoryFacets = [];
    filters.facetValues = {};
    return;
  }
  let facets: CategoryFacet[];
  try {
    facets = await getCategoryFacets(category, filters.subcategory, null);
  } catch {
    facets = [];
  }
  if (!current()) return;
  filters.categoryFacets = facets;
  const enums = facets.filter((x) => x.kind === 'enum');
  const f = filterArgs();
  const lists = await Promise.allSettled(
    enums.map((x) => getSpecValueFacets(null, x.key, query, f, activeSpecFilters(x.key), ownSpecFilters(x.key))),
  );
  if (!current()) return;
  filters.facetValues = Object.fromEntries(enums.map((x, i) => [x.key, orEmpty(lists[i]!)]));
}

const treeGeneration = new Generation();

/**
 * The category browser's groups over every open library, asked anew each time
 * (the open libraries may have changed since); only the newest answer is
 * kept, and a failure leaves no groups.
 */
export async function loadCategoryTree(): Promise<void> {
  const mine = treeGeneration.next();
  filters.categoryTree = [];
  try {
    const rows = await getCategories(null, null, null, []);
    if (treeGeneration.isCurrent(mine)) filters.categoryTree = buildCategoryTree(rows);
  } catch {
    // No browser; the results column shows its empty state.
  }
}

/** Forgets the browser's groups, and any answer still out for them. */
export function clearCategoryTree(): void {
  treeGeneration.next();
  filters.categoryTree = [];
}

/** The filter change of a Category facet row: parameter filters belong to a category, so they go too. */
export function chooseCategoryFacet(row: CategoryCount): void {
  if (filters.category === row.category && filters.subcategory === row.subcategory) {
    filters.category = null;
    filters.subcategory = null;
  } else {
    filters.category = row.category;
    filters.subcategory = row.subcategory;
  }
  filters.specFilters = new Map();
}

function storeSpec(f: SpecFilter): void {
  const next = new Map(filters.specFilters);
  next.set(f.key, f);
  filters.specFilters = next;
}

export function chooseSpecValue(key: string, value: string): void {
  storeSpec(toggleValue(filters.specFilters.get(key) ?? emptySpec(key), value));
}

export function chooseSpecBound(key: string, which: 'min' | 'max', text: string): void {
  storeSpec({ ...(filters.specFilters.get(key) ?? emptySpec(key)), [which]: parseBound(text) });
}

/** Clears category and subcategory and the parameter filters. */
export function clearCategory(): void {
  filters.category = null;
  filters.subcategory = null;
  filters.specFilters = new Map();
}

/** Resets a parameter filter to no values and no bounds. */
export function clearSpec(key: string): void {
  storeSpec(emptySpec(key));
}

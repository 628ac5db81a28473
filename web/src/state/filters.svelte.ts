// The filters column: the plain filters, the parameter filters, the facet
// lists counted for the current search, and the category browser's groups.

import { buildCategoryTree, type CategoryGroup } from '../lib/categories';
import {
  getCategories,
  getCategoryFacets,
  getManufacturers,
  getPackages,
  getSpecValueFacets,
} from '../lib/commands';
import { activeSpecs, emptySpec, parseBound, toggleValue } from '../lib/filters';
import type { CategoryCount, CategoryFacet, FacetValue, FilterGroup, NameCount, SpecFilter } from '../lib/types';
import { runSearch } from './search.svelte';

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

export function clearAllFilters(): Promise<void> {
  clearFilters();
  return runSearch();
}

/** The three count lists for `query`, fetched together and replaced together; failures are swallowed. */
export async function refreshFacets(query: string): Promise<void> {
  const specs = activeSpecFilters();
  const f = filterArgs();
  let answers: [CategoryCount[], NameCount[], NameCount[]];
  try {
    answers = await Promise.all([
      getCategories(null, query, f.manufacturer, f.package, specs),
      getManufacturers(null, query, f.category, f.subcategory, f.package, specs),
      getPackages(null, query, f, specs),
    ]);
  } catch {
    return;
  }
  [filters.categoryCounts, filters.manufacturerCounts, filters.packageCounts] = answers;
  await refreshSpecFacets(query);
}

/** The parameter facets of the chosen category and the value lists of its enum keys. */
export async function refreshSpecFacets(query: string): Promise<void> {
  const category = filters.category;
  if (category === null) {
    filters.categoryFacets = [];
    filters.facetValues = {};
    return;
  }
  try {
    const facets = await getCategoryFacets(category, filters.subcategory, null);
    filters.categoryFacets = facets;
    const enums = facets.filter((x) => x.kind === 'enum');
    const f = filterArgs();
    const lists = await Promise.all(
      enums.map((x) => getSpecValueFacets(null, x.key, query, f, activeSpecFilters(x.key))),
    );
    filters.facetValues = Object.fromEntries(enums.map((x, i) => [x.key, lists[i] ?? []]));
  } catch {
    // The facets keep what they showed.
  }
}

/** The category browser's groups, asked once over every open library; a failure leaves none. */
export async function loadCategoryTree(): Promise<void> {
  if (filters.categoryTree.length > 0) return;
  try {
    filters.categoryTree = buildCategoryTree(await getCategories(null, null, null, null, []));
  } catch {
    // No browser; the results column shows its empty state.
  }
}

export function toggleCategoryFacet(row: CategoryCount): Promise<void> {
  if (filters.category === row.category && filters.subcategory === row.subcategory) {
    filters.category = null;
    filters.subcategory = null;
  } else {
    filters.category = row.category;
    filters.subcategory = row.subcategory;
  }
  filters.specFilters = new Map();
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

function storeSpec(f: SpecFilter): void {
  const next = new Map(filters.specFilters);
  next.set(f.key, f);
  filters.specFilters = next;
}

export function toggleSpecValue(key: string, value: string): Promise<void> {
  storeSpec(toggleValue(filters.specFilters.get(key) ?? emptySpec(key), value));
  return runSearch();
}

export function setSpecBound(key: string, which: 'min' | 'max', text: string): Promise<void> {
  storeSpec({ ...(filters.specFilters.get(key) ?? emptySpec(key)), [which]: parseBound(text) });
  return runSearch();
}

/** The chip of the subcategory: clears category and subcategory and the parameter filters. */
export function clearSubcategory(): Promise<void> {
  filters.category = null;
  filters.subcategory = null;
  filters.specFilters = new Map();
  return runSearch();
}

/** The chip of a parameter filter: resets it to no values and no bounds. */
export function resetSpec(key: string): Promise<void> {
  storeSpec(emptySpec(key));
  return runSearch();
}


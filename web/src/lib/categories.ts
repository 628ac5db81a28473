// The groups of the category browser.

import type { CategoryCount } from './types';

export interface CategoryGroup {
  category: string;
  total: number;
  subcategories: CategoryCount[];
}

export const OTHER = 'Other';

/**
 * Groups category rows by category (blank categories under "Other"), each
 * group's rows by count descending, and the groups by total descending; ties
 * keep their first-seen order.
 */
export function buildCategoryTree(rows: CategoryCount[]): CategoryGroup[] {
  const groups = new Map<string, CategoryGroup>();
  for (const row of rows) {
    const name = typeof row.category === 'string' && row.category.trim() !== '' ? row.category : OTHER;
    let g = groups.get(name);
    if (!g) {
      g = { category: name, total: 0, subcategories: [] };
      groups.set(name, g);
    }
    g.subcategories.push(row);
    g.total += row.count;
  }
  const list = [...groups.values()];
  // Array.prototype.sort is stable.
  for (const g of list) g.subcategories.sort((a, b) => b.count - a.count);
  return list.sort((a, b) => b.total - a.total);
}

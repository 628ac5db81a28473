import { describe, expect, it } from 'vitest';
import { buildCategoryTree } from './categories';
import { activeSpecs, parseBound, toggleValue } from './filters';
import { facetTitle, formatPrice, formatStock, specChipText, tierLabel } from './format';
import { progressPercent, recommendedFirst } from './libraries';
import { Generation, mergePage } from './paging';
import type { PartRow, SpecFilter } from './types';

describe('row formats', () => {
  it.each([
    [0.0123, '$0.0123'],
    [1.5, '$1.5000'],
    [0.00004, '$0.0000'],
    [12.34567, '$12.3457'],
    [0, '—'],
    [-1, '—'],
    [null, '—'],
    [undefined, '—'],
    [Number.NaN, '—'],
  ])('formatPrice(%s) is %s', (price, text) => expect(formatPrice(price)).toBe(text));

  it.each([
    [0, '0'],
    [999, '999'],
    [1_000, '1K'],
    [1_499, '1K'],
    [1_500, '2K'],
    [12_000, '12K'],
    [999_999, '1000K'],
    [1_000_000, '1.0M'],
    [1_500_000, '1.5M'],
    [12_345_678, '12.3M'],
  ])('formatStock(%s) is %s', (stock, text) => expect(formatStock(stock)).toBe(text));

  it.each([
    [true, true, 'Basic'],
    [true, false, 'Basic'],
    [false, true, 'Preferred'],
    [false, false, 'Extended'],
  ])('tier of basic=%s preferred=%s is %s', (basic, preferred, label) =>
    expect(tierLabel({ basic, preferred })).toBe(label));

  it.each([
    [{ key: 'Resistance', values: ['10k', '1k'], min: null, max: null }, 'Resistance: 2 ×'],
    [{ key: 'Voltage', values: [], min: null, max: 5 }, 'Voltage: –5 ×'],
    [{ key: 'Voltage', values: [], min: 1.5, max: null }, 'Voltage: 1.5– ×'],
    [{ key: 'Voltage', values: [], min: 0, max: 50 }, 'Voltage: 0–50 ×'],
  ])('chip of %j reads %s', (f, text) => expect(specChipText(f)).toBe(text));

  it('facet titles carry the unit only when there is one', () => {
    expect(facetTitle({ key: 'Capacitance', unit: 'F' })).toBe('Capacitance (F)');
    expect(facetTitle({ key: 'Dielectric', unit: null })).toBe('Dielectric');
    expect(facetTitle({ key: 'Dielectric', unit: '' })).toBe('Dielectric');
  });
});

describe('buildCategoryTree', () => {
  it('groups by category, blank ones under "Other", rows and groups by count', () => {
    const rows = [
      { category: '', subcategory: 'Misc', count: 5 },
      { category: 'Resistors', subcategory: 'Chip', count: 3 },
      { category: 'Resistors', subcategory: 'Array', count: 4 },
    ];
    expect(buildCategoryTree(rows)).toEqual([
      { category: 'Resistors', total: 7, subcategories: [rows[2], rows[1]] },
      { category: 'Other', total: 5, subcategories: [rows[0]] },
    ]);
  });

  it('keeps first-seen order on ties, takes white space as blank and survives repeated subcategories', () => {
    const rows = [
      { category: 'B', subcategory: 'x', count: 2 },
      { category: '  ', subcategory: 'y', count: 1 },
      { category: 'A', subcategory: 'x', count: 2 },
      { category: 'B', subcategory: 'z', count: 1 },
      { category: 'A', subcategory: 'x', count: 1 },
      { category: undefined as unknown as string, subcategory: 'w', count: 2 },
    ];
    const tree = buildCategoryTree(rows);
    expect(tree.map((g) => [g.category, g.total])).toEqual([['B', 3], ['Other', 3], ['A', 3]]);
    expect(tree[1]!.subcategories.map((r) => r.subcategory)).toEqual(['w', 'y']);
    expect(tree[2]!.subcategories.map((r) => r.count)).toEqual([2, 1]);
    expect(buildCategoryTree([])).toEqual([]);
  });
});

describe('paging', () => {
  const row = (lcsc: number, source = 'jlc') => ({ lcsc, source }) as PartRow;
  const page = (from: number, n: number) => Array.from({ length: n }, (_, i) => row(from + i));

  it('appends new rows; a short page, or a page of rows already shown, ends paging', () => {
    const shown = page(0, 100);
    const cases: [PartRow[], number, boolean][] = [
      // further page, rows shown after it, paging ended
      [page(100, 100), 200, false],
      [page(100, 40), 140, true],
      [page(0, 100), 100, true],
      [[], 100, true],
      [[...page(50, 50), ...page(100, 50)], 150, false],
      [[row(5, 'digikey'), ...page(1, 99)], 101, false],
    ];
    for (const [more, count, end] of cases) {
      const got = mergePage(shown, more);
      expect([got.rows.length, got.end]).toEqual([count, end]);
    }
    expect(shown.length).toBe(100);
  });

  it('a generation is current until the next one starts', () => {
    const g = new Generation();
    const first = g.next();
    expect(g.isCurrent(first)).toBe(true);
    const second = g.next();
    expect([g.isCurrent(first), g.isCurrent(second), g.current]).toEqual([false, true, 2]);
  });
});

describe('filters and the setup screen', () => {
  it.each([
    ['', null],
    ['   ', null],
    ['abc', null],
    ['1e3', 1000],
    [' 4.7 ', 4.7],
    ['-2', -2],
    ['0', 0],
  ])('bound %j is %s', (text, bound) => expect(parseBound(text)).toBe(bound));

  it('active filters keep the map order and leave out the inactive ones and the given key', () => {
    const m = new Map<string, SpecFilter>([
      ['A', { key: 'A', values: ['1'], min: null, max: null }],
      ['B', { key: 'B', values: [], min: null, max: null }],
      ['C', { key: 'C', values: [], min: 0, max: null }],
    ]);
    expect(activeSpecs(m).map((f) => f.key)).toEqual(['A', 'C']);
    expect(activeSpecs(m, 'A').map((f) => f.key)).toEqual(['C']);
    const f = toggleValue(toggleValue(m.get('A')!, '2'), '1');
    expect(f.values).toEqual(['2']);
    expect(m.get('A')!.values).toEqual(['1']);
  });

  it('the recommended library comes first; the others keep their order', () => {
    const keys = (l: { key: string }[]) => l.map((x) => x.key);
    const listed = [{ key: 'a' }, { key: 'ov-catalog' }, { key: 'b' }];
    expect(keys(recommendedFirst(listed))).toEqual(['ov-catalog', 'a', 'b']);
    expect(keys(recommendedFirst([{ key: 'b' }, { key: 'a' }]))).toEqual(['b', 'a']);
  });

  it('progress without a known total gives no percentage', () => {
    expect(progressPercent({ downloaded: 5, total: 0 })).toBeNull();
    expect(progressPercent({ downloaded: 25, total: 100 })).toBe(25);
  });
});

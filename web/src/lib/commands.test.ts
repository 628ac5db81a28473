import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import * as c from './commands';
import type { PartRow } from './types';

// A stand-in for the bridge on `window.__OV__` that records every call and
// rejects the command "fails" the way the native side does: with the text.
let calls: { cmd: string; args: unknown }[];
beforeEach(() => {
  calls = [];
  (globalThis as { window?: unknown }).window = {
    __OV__: {
      invoke: (cmd: string, args: unknown) => {
        calls.push({ cmd, args });
        return cmd === 'delete_library' ? Promise.reject('Library file is busy') : Promise.resolve(null);
      },
    },
  };
});
afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

const row = (extra: Partial<PartRow>) => ({ lcsc: 25804, ...extra }) as PartRow;
const payload = { symbolText: 'S', symbolName: 'SN', footprintText: 'F', footprintName: 'FN' };
const spec = [{ key: 'Resistance', values: ['10kΩ'], min: null, max: null }];
const noFilters = { manufacturer: null, category: null, subcategory: null, package: null };

describe('what each wrapper sends', () => {
  const cases: [string, () => Promise<unknown>, string, unknown][] = [
    ['no arguments', () => c.getAppConfig(), 'get_app_config', {}],
    ['no arguments', () => c.getAvailableLibraries(), 'get_available_libraries', {}],
    ['no arguments', () => c.detectKicad(), 'detect_kicad', {}],
    ['no arguments', () => c.authSession(), 'auth_session', {}],
    ['no arguments', () => c.openLogDir(), 'open_log_dir', {}],
    ['search with no filters: nulls and []', () => c.searchParts('10k', null, 0, 100, null, null, 0, 'stock_desc'),
      'search_parts', { query: '10k', library: null, minStock: 0, limit: 100, offset: 0, sort: 'stock_desc',
        ...noFilters, specFilters: [] }],
    ['search: an empty text stays a text; left-out arguments go as null', () => c.searchParts(''),
      'search_parts', { query: '', library: null, minStock: null, limit: null, offset: null, sort: null,
        ...noFilters, specFilters: [] }],
    ['search with filters and an offset',
      () => c.searchParts('r', null, 0, 100, { manufacturer: 'UNI-ROYAL', category: 'Resistors', subcategory: 'Chip',
        package: '0603' }, spec, 200, 'price_asc'),
      'search_parts', { query: 'r', library: null, minStock: 0, limit: 100, offset: 200, sort: 'price_asc',
        manufacturer: 'UNI-ROYAL', category: 'Resistors', subcategory: 'Chip', package: '0603', specFilters: spec }],
    ['categories for the browser', () => c.getCategories(null, null, null, null), 'get_categories',
      { library: null, query: null, ...noFilters, specFilters: [] }],
    ['categories take the whole group, their own filter too',
      () => c.getCategories(null, 'x', { manufacturer: 'M', category: 'C', subcategory: 'S', package: 'P' }, spec),
      'get_categories',
      { library: null, query: 'x', manufacturer: 'M', category: 'C', subcategory: 'S', package: 'P', specFilters: spec }],
    ['manufacturers', () => c.getManufacturers(null, '', { category: 'Resistors', package: '0603' }, spec),
      'get_manufacturers', { library: null, query: '', manufacturer: null, category: 'Resistors', subcategory: null,
        package: '0603', specFilters: spec }],
    ['manufacturers take their own filter',
      () => c.getManufacturers(null, 'x', { manufacturer: 'M' }, []), 'get_manufacturers',
      { library: null, query: 'x', ...noFilters, manufacturer: 'M', specFilters: [] }],
    ['packages take the whole group, the package too',
      () => c.getPackages(null, 'x', { manufacturer: 'M', category: 'C', subcategory: 'S', package: 'P' }, []),
      'get_packages',
      { library: null, query: 'x', manufacturer: 'M', category: 'C', subcategory: 'S', package: 'P', specFilters: [] }],
    ['category facets: category, subcategory, library', () => c.getCategoryFacets('Resistors'),
      'get_category_facets', { library: null, category: 'Resistors', subcategory: null }],
    ['spec values', () => c.getSpecValueFacets(null, 'Tolerance', '', { category: 'Resistors' }, undefined),
      'get_spec_value_facets', { library: null, key: 'Tolerance', query: '', manufacturer: null,
        category: 'Resistors', subcategory: null, package: null, specFilters: [], ownSpecFilters: [] }],
    ['spec values with the key\'s own filter apart',
      () => c.getSpecValueFacets(null, 'Tolerance', 'C1', null, spec, [{ key: 'Tolerance', values: ['±1%'], min: null, max: null }]),
      'get_spec_value_facets', { library: null, key: 'Tolerance', query: 'C1', ...noFilters, specFilters: spec,
        ownSpecFilters: [{ key: 'Tolerance', values: ['±1%'], min: null, max: null }] }],
    ['detail of a row without source or source_pn', () => c.getPartDetail(row({})), 'get_part_detail',
      { lcsc: 25804, source: 'jlc', sourcePn: null }],
    ['detail of a Digi-Key row', () => c.getPartDetail(row({ source: 'digikey', source_pn: '311-10KGRCT-ND' })),
      'get_part_detail', { lcsc: 25804, source: 'digikey', sourcePn: '311-10KGRCT-ND' }],
    ['model of a row without source', () => c.getPartStep(row({ source_pn: 'C25804' })), 'get_part_step',
      { lcsc: 25804, source: 'jlc' }],
    ['import without a project', () => c.importPart('C25804', 'global', null, payload, false), 'import_part',
      { lcscId: 'C25804', scope: 'global', projectDir: null, symbolText: 'S', symbolName: 'SN', footprintText: 'F',
        footprintName: 'FN', hasModel: false }],
    ['save sends the whole record and the fields it changed',
      () => c.saveAppConfig({ auto_update_db: true } as never, ['auto_update_db']), 'save_app_config',
      { config: { auto_update_db: true }, changed: ['auto_update_db'] }],
    ['log forwarding', () => c.frontendLog('error', 'boom'), 'frontend_log', { level: 'error', message: 'boom' }],
    ['one key', () => c.downloadLibrary('ov-catalog'), 'download_library', { key: 'ov-catalog' }],
    ['one key', () => c.getLibraryStatus('ov-catalog'), 'get_library_status', { key: 'ov-catalog' }],
    ['one directory', () => c.validateKicadProject('/p'), 'validate_kicad_project', { dir: '/p' }],
  ];
  it.each(cases)('%s: %s', async (_what, call, cmd, args) => {
    await call();
    expect(calls).toEqual([{ cmd, args }]);
    // JSON keeps every key: nothing was left undefined.
    expect(JSON.parse(JSON.stringify(calls[0]!.args))).toEqual(args);
  });
});

describe('answers', () => {
  it('a failing command rejects with its plain error text, not an Error', async () => {
    const got = await c.deleteLibrary('ov-catalog').then(
      () => 'resolved',
      (e: unknown) => e,
    );
    expect(got).toBe('Library file is busy');
  });
});

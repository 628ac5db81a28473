// One typed function for each native command the page calls. Each sends the
// command by name with one object of named arguments and hands back the
// answer's promise unchanged: no caching, retry or error handling here. An
// optional argument left out goes as null, an absent filter list as [];
// a rejection is the command's plain error text.

import { type Channel, invoke, onDownloadProgress, openDialog } from './native';
import type {
  AppConfig,
  AuthUser,
  CategoryCount,
  CategoryFacet,
  FacetValue,
  FilterGroup,
  ImportPayload,
  ImportResult,
  KicadInfo,
  LibraryListing,
  LibraryStatus,
  NameCount,
  PartDetail,
  PartRow,
  ProjectValidation,
  SpecFilter,
} from './types';

export { onDownloadProgress, openDialog };

type Opt<T> = T | null | undefined;
const opt = <T>(v: Opt<T>): T | null => (v === undefined ? null : v);
const specs = (v: Opt<SpecFilter[]>): SpecFilter[] => v ?? [];
const filterOf = (f: Opt<Partial<FilterGroup>>) => ({
  manufacturer: opt(f?.manufacturer),
  category: opt(f?.category),
  subcategory: opt(f?.subcategory),
  package: opt(f?.package),
});

export const getAppConfig = () => invoke<AppConfig>('get_app_config', {});

/** The whole record, and the fields of it that this save changes: the native side writes those alone. */
export const saveAppConfig = (config: AppConfig, changed: readonly (keyof AppConfig)[]) =>
  invoke<null>('save_app_config', { config, changed });

export const getAvailableLibraries = () => invoke<LibraryListing>('get_available_libraries', {});

export const downloadLibrary = (key: string) => invoke<null>('download_library', { key });

export const deleteLibrary = (key: string) => invoke<null>('delete_library', { key });

export function searchParts(
  query: string,
  library?: Opt<string>,
  minStock?: Opt<number>,
  limit?: Opt<number>,
  filters?: Opt<Partial<FilterGroup>>,
  specFilters?: Opt<SpecFilter[]>,
  offset?: Opt<number>,
  sort?: Opt<string>,
): Promise<PartRow[]> {
  const f = filterOf(filters);
  return invoke<PartRow[]>('search_parts', {
    query,
    library: opt(library),
    minStock: opt(minStock),
    limit: opt(limit),
    offset: opt(offset),
    sort: opt(sort),
    manufacturer: f.manufacturer,
    category: f.category,
    subcategory: f.subcategory,
    package: f.package,
    specFilters: specs(specFilters),
  });
}

/**
 * The three count lists take the whole filter group of the search. A list
 * counts without the filter of its own dimension (the category list without
 * category and subcategory, and so on); that filter decides only, as it does
 * in the search, whether a part number is answered as the part itself.
 */
export function getCategories(
  library?: Opt<string>,
  query?: Opt<string>,
  filters?: Opt<Partial<FilterGroup>>,
  specFilters?: Opt<SpecFilter[]>,
): Promise<CategoryCount[]> {
  return invoke<CategoryCount[]>('get_categories', {
    library: opt(library),
    query: opt(query),
    ...filterOf(filters),
    specFilters: specs(specFilters),
  });
}

export function getManufacturers(
  library?: Opt<string>,
  query?: Opt<string>,
  filters?: Opt<Partial<FilterGroup>>,
  specFilters?: Opt<SpecFilter[]>,
): Promise<NameCount[]> {
  return invoke<NameCount[]>('get_manufacturers', {
    library: opt(library),
    query: opt(query),
    ...filterOf(filters),
    specFilters: specs(specFilters),
  });
}

export function getPackages(
  library?: Opt<string>,
  query?: Opt<string>,
  filters?: Opt<Partial<FilterGroup>>,
  specFilters?: Opt<SpecFilter[]>,
): Promise<NameCount[]> {
  return invoke<NameCount[]>('get_packages', {
    library: opt(library),
    query: opt(query),
    ...filterOf(filters),
    specFilters: specs(specFilters),
  });
}

export function getCategoryFacets(
  category: string,
  subcategory?: Opt<string>,
  library?: Opt<string>,
): Promise<CategoryFacet[]> {
  return invoke<CategoryFacet[]>('get_category_facets', {
    library: opt(library),
    category,
    subcategory: opt(subcategory),
  });
}

/**
 * The values of `key` counted under `specFilters`; `ownSpecFilters`, the
 * search's filters of the key itself, decide only whether a part number is
 * answered as the part itself (the values are not counted under them).
 */
export function getSpecValueFacets(
  library: Opt<string>,
  key: string,
  query?: Opt<string>,
  filters?: Opt<Partial<FilterGroup>>,
  specFilters?: Opt<SpecFilter[]>,
  ownSpecFilters?: Opt<SpecFilter[]>,
): Promise<FacetValue[]> {
  const f = filterOf(filters);
  return invoke<FacetValue[]>('get_spec_value_facets', {
    library: opt(library),
    key,
    query: opt(query),
    manufacturer: f.manufacturer,
    category: f.category,
    subcategory: f.subcategory,
    package: f.package,
    specFilters: specs(specFilters),
    ownSpecFilters: specs(ownSpecFilters),
  });
}

export const detectKicad = () => invoke<KicadInfo | null>('detect_kicad', {});

type RowRef = Pick<PartRow, 'lcsc'> & Partial<Pick<PartRow, 'source' | 'source_pn'>>;

export function getPartDetail(row: RowRef): Promise<PartDetail> {
  return invoke<PartDetail>('get_part_detail', {
    lcsc: row.lcsc,
    source: row.source || 'jlc',
    sourcePn: row.source_pn ?? null,
  });
}

export function getPartStep(row: RowRef): Promise<string | null> {
  return invoke<string | null>('get_part_step', { lcsc: row.lcsc, source: row.source || 'jlc' });
}

export function importPart(
  lcscId: string,
  scope: 'global' | 'project',
  projectDir: Opt<string>,
  payload: ImportPayload,
  hasModel: boolean,
): Promise<ImportResult> {
  return invoke<ImportResult>('import_part', {
    lcscId,
    scope,
    projectDir: opt(projectDir),
    symbolText: payload.symbolText,
    symbolName: payload.symbolName,
    footprintText: payload.footprintText,
    footprintName: payload.footprintName,
    hasModel,
  });
}

export const validateKicadProject = (dir: string) => invoke<ProjectValidation>('validate_kicad_project', { dir });

export const addRecentProject = (dir: string) => invoke<null>('add_recent_project', { dir });

export const getLibraryStatus = (key: string) => invoke<LibraryStatus>('get_library_status', { key });

export const frontendLog = (level: string, message: string) => invoke<null>('frontend_log', { level, message });

export const openLogDir = () => invoke<null>('open_log_dir', {});

export const getDebugBundle = () => invoke<string>('get_debug_bundle', {});

export const authSignIn = () => invoke<AuthUser>('auth_sign_in', {});

export const authSession = () => invoke<AuthUser | null>('auth_session', {});

export const authSignOut = () => invoke<null>('auth_sign_out', {});

/** The update the endpoint offers, as the updater's check answers it. */
export interface UpdateHandle {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string;
  body?: string;
  rawJson: unknown;
}

/** One message on the channel of an update's download. */
export type UpdateEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export const checkUpdate = () => invoke<UpdateHandle | null>('plugin:updater|check', {});

export const downloadAndInstall = (rid: number, onEvent: Channel) =>
  invoke<null>('plugin:updater|download_and_install', { rid, onEvent });

export const restartProcess = () => invoke<null>('plugin:process|restart', {});

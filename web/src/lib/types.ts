// The records of the native side as the page receives them in JSON, and the
// argument records it sends.

/** The user configuration ("config.json"). */
export interface AppConfig {
  kicad_path: string | null;
  kicad_version: string | null;
  installed_libraries: string[];
  recent_projects: string[];
  auto_update_app: boolean;
  auto_update_db: boolean;
  library_versions: Record<string, string>;
  installed_db: Record<string, InstalledDb>;
  import_link_mouser: boolean;
  import_link_digikey: boolean;
  import_field_lcsc: boolean;
}

export interface InstalledDb {
  version: string | null;
  updated_at: string | null;
  schema_version: string | null;
  min_client_version: string | null;
}

/** The list of downloadable libraries, merged with what is installed. */
export interface LibraryListing {
  libraries: LibraryListItem[];
  update_required: boolean;
  min_client_version: string | null;
}

export interface LibraryListItem {
  key: string;
  name: string;
  description: string;
  size_mb: number;
  parts_total: number;
  installed: boolean;
  updated_at: string;
  version: string | null;
  update_available: boolean;
  compatible: boolean;
}

export interface LibraryStatus {
  key: string;
  installed: boolean;
  size_mb: number;
  path: string;
}

/** The payload of the "download-progress" event. */
export interface DownloadProgress {
  key: string;
  phase: string;
  downloaded: number;
  total: number;
}

/** One catalog part as answered by the search and single-part queries. */
export interface PartRow {
  lcsc: number;
  category: string;
  subcategory: string;
  mfr: string;
  package: string;
  joints: number;
  manufacturer: string;
  description: string;
  datasheet: string;
  stock: number;
  unit_price: number;
  basic: boolean;
  preferred: boolean;
  has_cad: boolean;
  has_model: boolean;
  source: string;
  source_pn: string;
}

export interface CategoryCount {
  category: string;
  subcategory: string;
  count: number;
}

export interface NameCount {
  name: string;
  count: number;
}

export interface CategoryFacet {
  key: string;
  kind: 'enum' | 'numeric' | string;
  unit: string | null;
  part_count: number;
}

export interface FacetValue {
  value: string;
  count: number;
}

/** One parameter filter of a catalog query. */
export interface SpecFilter {
  key: string;
  values: string[];
  min: number | null;
  max: number | null;
}

/** The plain filters of a catalog query; null where unset. */
export interface FilterGroup {
  manufacturer: string | null;
  category: string | null;
  subcategory: string | null;
  package: string | null;
}

export interface KicadInfo {
  path: string;
  version: string;
  config_dir?: string | null;
  lib_dir?: string | null;
}

export interface ProjectValidation {
  valid: boolean;
  project_name: string | null;
  has_sym_table: boolean;
  has_fp_table: boolean;
}

export interface ImportResult {
  success: boolean;
  message: string;
}

export interface AuthUser {
  id: string;
  email: string;
  name: string | null;
  image: string | null;
}

export interface PriceTier {
  qty: number;
  price: number;
}

export interface PartOffer {
  source: string;
  pn: string;
  url: string | null;
}

/** A part's detail from the parts API, as "get_part_detail" answers it. */
export interface PartDetail {
  price: PriceTier[];
  attributes: Record<string, string>;
  symbol_ndjson: string | null;
  footprint_ovfp: string | null;
  model_title: string | null;
  model_transform: string | null;
  designator: string | null;
  has_model: boolean;
  detail_url: string | null;
  offers: PartOffer[];
}

/** The configuration flags that choose the sourcing properties of an import. */
export interface ImportSettings {
  import_link_mouser: boolean;
  import_link_digikey: boolean;
  import_field_lcsc: boolean;
}

/** The four KiCad texts of one import. */
export interface ImportPayload {
  symbolText: string;
  symbolName: string;
  footprintText: string;
  footprintName: string;
}

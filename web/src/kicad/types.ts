// The records of the native side that the KiCad conversion reads, as the
// page receives them in JSON.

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

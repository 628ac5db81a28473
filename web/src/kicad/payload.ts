// The texts and names that "import_part" receives, built from a part's
// detail, its catalog row and the import settings.

import { ovfpToKicadMod } from './land-pattern';
import { catalogSymbolName, ndjsonToKicadSym, type SymbolFields } from './symbol';
import type { ImportPayload, ImportSettings, PartDetail, PartRow } from '../lib/types';

/** The library nickname under which imported footprints are found. */
export const FOOTPRINT_LIBRARY = 'orvanta-parts';

/** Web-site origins put in front of offer URLs that are site paths. */
export const DISTRIBUTOR_ORIGINS: Readonly<Record<string, string>> = {
  mouser: 'https://www.mouser.com',
  digikey: 'https://www.digikey.com',
};

export type { ImportPayload };

/**
 * Cleans a footprint name for KiCad: runs of whitespace and of the characters
 * KiCad refuses in a library item name ("/", "\", ":", '"', "<", ">" and
 * control characters) become one "_", then runs of two or more "." become
 * one "_".
 */
export function sanitizeFootprintName(name: string): string {
  return name.replace(/[\s/\\:"<>\x00-\x1f]+/gu, '_').replace(/\.{2,}/g, '_');
}

function isBlank(text: string | null | undefined): boolean {
  return text === null || text === undefined || text.trim() === '';
}

/**
 * Builds the import payload, its footprint in the format of the KiCad version
 * given (the detected one; KiCad 10's when none); throws an error whose
 * message is shown to the user.
 */
export function buildImportPayload(
  symbolNdjson: string | null | undefined,
  footprintOvfp: string | null | undefined,
  defaultName: string,
  fields?: SymbolFields,
  kicadVersion?: string | null,
): ImportPayload {
  if (isBlank(symbolNdjson)) throw new Error('No symbol CAD available for this part \u2014 cannot import.');
  if (isBlank(footprintOvfp)) throw new Error('No footprint CAD available for this part \u2014 cannot import.');
  const symbolText = symbolNdjson as string;
  let doc: unknown;
  try {
    doc = JSON.parse(footprintOvfp as string);
  } catch (err) {
    throw new Error('Footprint data is malformed: ' + (err instanceof Error ? err.message : String(err)));
  }
  const footprintText = ovfpToKicadMod(doc, kicadVersion);
  // The conversion validated the document, so its name is a string.
  const docName = (doc as { name: string }).name;
  const footprintName = sanitizeFootprintName(docName !== '' ? docName : defaultName);
  return {
    symbolText: ndjsonToKicadSym(symbolText, defaultName, `${FOOTPRINT_LIBRARY}:${footprintName}`, fields),
    symbolName: catalogSymbolName(symbolText, defaultName),
    footprintText,
    footprintName,
  };
}

/** The first offer's page for a distributor, as an absolute URL; undefined when there is none. */
export function offerLink(
  detail: Pick<PartDetail, 'offers'>,
  distributor: 'mouser' | 'digikey',
  origins: Readonly<Record<string, string>> = DISTRIBUTOR_ORIGINS,
): string | undefined {
  const offer = detail.offers.find((o) => o.source === distributor);
  const url = offer?.url;
  if (url === undefined || url === null || url === '') return undefined;
  if (url.startsWith('/')) return (origins[distributor] ?? '') + url;
  return url;
}

const nonEmpty = (text: string | null | undefined): string | undefined =>
  text === null || text === undefined || text === '' ? undefined : text;

/** The symbol properties an import carries for the part and the settings. */
export function sourcingFields(
  row: Pick<PartRow, 'lcsc' | 'mfr' | 'manufacturer' | 'description' | 'datasheet'>,
  detail: Pick<PartDetail, 'offers'>,
  settings: ImportSettings,
): SymbolFields {
  return {
    datasheet: nonEmpty(row.datasheet),
    description: nonEmpty(row.description),
    manufacturer: nonEmpty(row.manufacturer),
    mpn: nonEmpty(row.mfr),
    distributorLink1: settings.import_link_mouser ? offerLink(detail, 'mouser') : undefined,
    distributorLink2: settings.import_link_digikey ? offerLink(detail, 'digikey') : undefined,
    lcscPartNumber: settings.import_field_lcsc ? `C${String(row.lcsc)}` : undefined,
  };
}

/** The default name of a part's symbol and footprint: its MPN, else "C" and its LCSC number. */
export function defaultPartName(row: Pick<PartRow, 'mfr' | 'lcsc'>): string {
  return row.mfr !== '' ? row.mfr : `C${String(row.lcsc)}`;
}

/**
 * The payload the import panel sends for a part: the default name from the
 * row, the sourcing properties when the page holds a configuration, and the
 * footprint for the detected KiCad version (null when none was detected).
 */
export function importPayloadForPart(
  row: Pick<PartRow, 'lcsc' | 'mfr' | 'manufacturer' | 'description' | 'datasheet'>,
  detail: Pick<PartDetail, 'symbol_ndjson' | 'footprint_ovfp' | 'offers'>,
  settings: ImportSettings | null,
  kicadVersion: string | null = null,
): ImportPayload {
  const fields = settings ? sourcingFields(row, detail, settings) : undefined;
  return buildImportPayload(detail.symbol_ndjson, detail.footprint_ovfp, defaultPartName(row), fields, kicadVersion);
}

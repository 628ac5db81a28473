// The outside links of the detail column. Each is shown only when it is a
// plain web address: anything else (a script address, an unknown scheme, a
// path that leaves the distributor's site) gives no link.

import { DISTRIBUTOR_ORIGINS } from '../kicad/payload';

/** The datasheet address when it is an http or https URL; null otherwise. */
export function datasheetLink(url: string | null | undefined): string | null {
  if (!url) return null;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.href : null;
}

/**
 * The Digi-Key page of a detail: its "detail_url" resolved against the
 * Digi-Key origin; null unless the result stays on that origin over https.
 */
export function digikeyLink(
  detailUrl: string | null | undefined,
  origin: string = DISTRIBUTOR_ORIGINS.digikey ?? 'https://www.digikey.com',
): string | null {
  if (!detailUrl) return null;
  let parsed: URL;
  try {
    parsed = new URL(detailUrl, origin);
  } catch {
    return null;
  }
  return parsed.protocol === 'https:' && parsed.origin === new URL(origin).origin ? parsed.href : null;
}

/** The price tier as the detail shows it: "10+: $0.0123". */
export function tierText(tier: { qty: number; price: number }): string {
  return `${tier.qty}+: $${tier.price.toFixed(4)}`;
}

/** The text after the last "/" of a path; a path that ends in "/" shows whole. */
export function lastSegment(path: string): string {
  if (path.endsWith('/')) return path;
  const i = path.lastIndexOf('/');
  return i < 0 ? path : path.slice(i + 1);
}

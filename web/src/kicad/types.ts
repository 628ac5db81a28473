// The records that the KiCad conversion reads; they live with the page's
// other records.
export type { ImportSettings, PartDetail, PartOffer, PartRow, PriceTier } from '../lib/types';

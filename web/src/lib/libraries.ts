// The setup screen's library cards and download progress.

export const RECOMMENDED = 'ov-catalog';

/** The library cards' order: the recommended library first, the rest as listed. */
export function recommendedFirst<T extends { key: string }>(list: T[], recommended = RECOMMENDED): T[] {
  const first = list.filter((l) => l.key === recommended);
  return [...first, ...list.filter((l) => l.key !== recommended)];
}

/** The percentage of a progress report, or null for one without a known total. */
export function progressPercent(p: { downloaded: number; total: number }): number | null {
  return p.total > 0 ? (p.downloaded / p.total) * 100 : null;
}

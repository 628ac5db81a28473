// The downloadable libraries, the download progress and the parts database
// update banner.

import { downloadLibrary, getAvailableLibraries } from '../lib/commands';
import { progressPercent } from '../lib/libraries';
import type { DownloadProgress, LibraryListItem } from '../lib/types';
import { app } from './app.svelte';
import { config, installedCount, readConfig } from './config.svelte';
import { loadCategoryTree } from './filters.svelte';
import { forgetSearch } from './search.svelte';

class LibrariesState {
  libraryList = $state.raw<LibraryListItem[]>([]);
  updateRequired = $state(false);
  minClientVersion = $state<string | null>(null);
  downloadingKey = $state<string | null>(null);
  downloadProgress = $state(0);
  dbUpdate = $state.raw<LibraryListItem | null>(null);
  dbUpdatingKey = $state<string | null>(null);
  /** Why the last refresh of the list failed (the command's error text), or empty once one succeeds. */
  listError = $state('');
}

export const libraries = new LibrariesState();

/** A "download-progress" payload; one without a known total leaves the bar where it is. */
export function setProgress(p: DownloadProgress): void {
  const pct = progressPercent(p);
  if (pct !== null) libraries.downloadProgress = pct;
}

export async function refreshLibraries(): Promise<void> {
  let listing;
  try {
    listing = await getAvailableLibraries();
  } catch (e) {
    libraries.listError = String(e);
    throw e;
  }
  libraries.listError = '';
  libraries.libraryList = listing.libraries ?? [];
  libraries.updateRequired = listing.update_required;
  libraries.minClientVersion = listing.min_client_version;
}

/**
 * Refreshes the library list; resolves to false when it could not be fetched:
 * the list there was stays, and `libraries.listError` names the failure.
 */
export async function refreshListIfReachable(): Promise<boolean> {
  try {
    await refreshLibraries();
    return true;
  } catch {
    return false;
  }
}

export async function checkDatabaseUpdate(): Promise<void> {
  const found = libraries.libraryList.find((l) => l.installed && l.update_available);
  if (!found) {
    libraries.dbUpdate = null;
    return;
  }
  if (config.currentConfig?.auto_update_db) await updateDatabase(found.key);
  else libraries.dbUpdate = found;
}

/**
 * The open libraries changed: one came, went, or was replaced by a newer
 * database under its key. The old search goes (its rows, further pages and
 * counts belong to databases that are closed now), and the browser's groups
 * are asked again while something is left to browse.
 */
export function startCatalogOver(): void {
  forgetSearch();
  if (installedCount() > 0) void loadCategoryTree();
}

/**
 * Records in the list there is that `key` is installed, or is not: for a
 * download or removal that went through while the list cannot be fetched to
 * say so. Either way the entry offers no update: a library just downloaded
 * is the newest build, and a removed one has nothing to update.
 */
export function markInstalled(key: string, installed: boolean): void {
  libraries.libraryList = libraries.libraryList.map((l) =>
    l.key === key ? { ...l, installed, update_available: false } : l,
  );
}

/**
 * Downloads a library, then reads again what the download changed: the
 * configuration (installed keys and versions) and the library list. A
 * download that answered is done whatever the list answers: when the list
 * cannot be fetched, the one there was calls the library installed and
 * current, and the list's failure is in `libraries.listError` for the list's
 * own line, not the download's to report.
 */
export async function downloadAndRefresh(key: string): Promise<void> {
  await downloadLibrary(key);
  await readConfig();
  if (!(await refreshListIfReachable())) markInstalled(key, true);
}

export async function updateDatabase(key: string): Promise<void> {
  libraries.dbUpdatingKey = key;
  libraries.downloadProgress = 0;
  app.errorText = '';
  try {
    await downloadAndRefresh(key);
    startCatalogOver();
    libraries.dbUpdate = null;
  } catch (e) {
    app.errorText = String(e);
  } finally {
    libraries.dbUpdatingKey = null;
  }
}

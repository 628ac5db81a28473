// The settings sheet: whether it shows, the installed libraries' statuses,
// the switches that write the configuration, and the library actions. A flow
// on top of the stores: a library action that changes the set of open
// libraries starts the catalog view over.

import { deleteLibrary, getLibraryStatus } from '../lib/commands';
import type { LibraryListItem, LibraryStatus } from '../lib/types';
import { app } from './app.svelte';
import { config, installedChanged, installedCount, installedKeys, readConfig, saveConfig } from './config.svelte';
import {
  downloadAndRefresh,
  libraries,
  markInstalled,
  refreshListIfReachable,
  startCatalogOver,
} from './libraries.svelte';

class SettingsState {
  settingsOpen = $state(false);
  /** Library key → status of the installed libraries; replaced whole on every change. */
  libraryStatuses = $state.raw<ReadonlyMap<string, LibraryStatus>>(new Map());
  deletingKey = $state<string | null>(null);
}

export const settings = new SettingsState();

export type SwitchKey =
  | 'auto_update_app'
  | 'auto_update_db'
  | 'import_link_mouser'
  | 'import_link_digikey'
  | 'import_field_lcsc';

/** What a switch shows when its key is missing from the configuration. */
const MISSING_IS_ON: Record<SwitchKey, boolean> = {
  auto_update_app: false,
  auto_update_db: false,
  import_link_mouser: true,
  import_link_digikey: true,
  import_field_lcsc: true,
};

export function switchOn(key: SwitchKey): boolean {
  const value = config.currentConfig?.[key];
  return typeof value === 'boolean' ? value : MISSING_IS_ON[key];
}

/**
 * A download, update or deletion runs. The native side records its outcome
 * in the configuration, so the page's copy is stale until the action has
 * re-read it: the switches stay disabled meanwhile, or a save would write the
 * old copy back over what was just recorded.
 */
export function libraryActionRuns(): boolean {
  return libraries.downloadingKey !== null || libraries.dbUpdatingKey !== null || settings.deletingKey !== null;
}

/** An installed library as the sheet lists it. */
export interface InstalledLibrary {
  key: string;
  /** Its entry in the library list; null when the list does not name it (the list could not be fetched). */
  listed: LibraryListItem | null;
  updated_at: string | null;
}

/**
 * The installed libraries: the list's installed entries in list order, then
 * every other library the configuration names as installed, with the date it
 * records. Without the parts API the list is empty or old, and the libraries
 * that are searched all the same are still shown and can be deleted. Once
 * the configuration is known it decides what is installed: an old list may
 * still call a library just downloaded not installed.
 */
export function installedLibraries(): InstalledLibrary[] {
  const cfg = config.currentConfig;
  const keys = cfg ? installedKeys() : null;
  const listed = libraries.libraryList.filter((l) => (keys === null ? l.installed : keys.includes(l.key)));
  const unlisted = [...new Set(keys ?? [])].filter((key) => !listed.some((l) => l.key === key));
  return [
    ...listed.map((l) => ({ key: l.key, listed: l, updated_at: l.updated_at })),
    ...unlisted.map((key) => ({
      key,
      listed: null,
      updated_at: cfg?.library_versions?.[key] ?? cfg?.installed_db?.[key]?.updated_at ?? null,
    })),
  ];
}

export async function openSettings(): Promise<void> {
  settings.settingsOpen = true;
  await refreshListIfReachable();
  const statuses = new Map<string, LibraryStatus>();
  for (const { key } of installedLibraries()) {
    try {
      statuses.set(key, await getLibraryStatus(key));
    } catch {
      // That card shows the approximate size and no path.
    }
  }
  settings.libraryStatuses = statuses;
}

export function closeSettings(): void {
  settings.settingsOpen = false;
}

async function saveSwitch(key: SwitchKey, on: boolean): Promise<void> {
  if (config.currentConfig === null || libraryActionRuns()) return;
  await saveConfig({ [key]: on });
}

export function setAutoUpdate(which: 'app' | 'db', on: boolean): Promise<void> {
  return saveSwitch(which === 'app' ? 'auto_update_app' : 'auto_update_db', on);
}

export function setImportOption(
  key: 'import_link_mouser' | 'import_link_digikey' | 'import_field_lcsc',
  on: boolean,
): Promise<void> {
  return saveSwitch(key, on);
}

/**
 * After a library action has re-read the configuration and the list: when the
 * set of installed libraries is not `before` any more, or a download replaced
 * one of them, the catalog view starts over.
 */
function afterLibraryAction(before: readonly string[], replaced = false): void {
  if (replaced || installedChanged(before)) startCatalogOver();
}

export async function updateLibrary(key: string): Promise<void> {
  libraries.downloadingKey = key;
  libraries.downloadProgress = 0;
  app.errorText = '';
  const before = installedKeys();
  try {
    await downloadAndRefresh(key);
    // An installed library's download is its update: a new database under the same key.
    afterLibraryAction(before, before.includes(key));
    const status = await getLibraryStatus(key);
    const next = new Map(settings.libraryStatuses);
    next.set(key, status);
    settings.libraryStatuses = next;
    libraries.dbUpdate = libraries.libraryList.find((l) => l.installed && l.update_available) ?? null;
  } catch (e) {
    app.errorText = String(e);
  } finally {
    libraries.downloadingKey = null;
  }
}

export async function removeLibrary(key: string): Promise<void> {
  settings.deletingKey = key;
  const before = installedKeys();
  try {
    await deleteLibrary(key);
    await readConfig();
    // The library is gone whether or not the list can be fetched to say so.
    if (!(await refreshListIfReachable())) markInstalled(key, false);
    afterLibraryAction(before);
    const next = new Map(settings.libraryStatuses);
    next.delete(key);
    settings.libraryStatuses = next;
    if (installedCount() === 0) {
      settings.settingsOpen = false;
      app.screen = 'setup';
      // The setup screen says why it offers no library to download.
      if (libraries.listError) app.errorText = libraries.listError;
    }
  } catch (e) {
    app.errorText = String(e);
  } finally {
    settings.deletingKey = null;
  }
}

/** A library's update date in the user's locale; "Unknown" when there is none. */
export function formatUpdatedDate(text: string | null | undefined): string {
  if (!text) return 'Unknown';
  try {
    const date = new Date(text);
    if (Number.isNaN(date.getTime())) return text;
    // A bare date reads as midnight UTC: show that day, not the day it is west of Greenwich.
    const timeZone = /^\d{4}-\d{2}-\d{2}$/.test(text) ? 'UTC' : undefined;
    return date.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric', timeZone });
  } catch {
    return text;
  }
}

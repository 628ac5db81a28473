// The screens' flows: the start-up sequence that runs once when the page
// mounts, the first download from the setup screen, and the way into the
// main screen. Stands above the stores (app, config, libraries, filters,
// search), none of which imports it.

import { authSession, detectKicad, onDownloadProgress } from '../lib/commands';
import { installErrorForwarding } from '../lib/forwarding';
import { app, focusSearchSoon } from './app.svelte';
import { config, installedCount, readConfig, saveConfig } from './config.svelte';
import { loadCategoryTree } from './filters.svelte';
import { checkDatabaseUpdate, downloadAndRefresh, libraries, refreshLibraries, setProgress } from './libraries.svelte';
import { forgetSearch } from './search.svelte';
import { checkAtStartup } from './update.svelte';

/** Shows the main screen: loads the category browser and focuses the search box. */
export function enterMain(): void {
  app.screen = 'main';
  void loadCategoryTree();
  focusSearchSoon();
}

/**
 * Runs the start-up sequence; resolves to the teardown of the progress
 * subscription. With a library installed the main screen is the answer even
 * when the parts API cannot be reached: the catalog is local. The settings
 * sheet then names the failure of the library list; the setup screen shows it
 * only when there is nothing to search.
 */
export async function startPage(): Promise<() => void> {
  let unlisten: () => void = () => {};
  installErrorForwarding();
  authSession().then(
    (user) => {
      app.currentUser = user;
    },
    (e: unknown) => console.error('auth session restore failed', e),
  );
  try {
    await readConfig();
    config.kicadInfo = await detectKicad();
    try {
      await refreshLibraries();
    } catch (e) {
      // With a library to search the list's failure stays in `libraries.listError`,
      // which the settings sheet names until a later refresh succeeds.
      if (installedCount() === 0) throw e;
    }
    app.recentProjects = config.currentConfig?.recent_projects ?? [];
    if (installedCount() === 0) app.screen = 'setup';
    else enterMain();
    unlisten = await onDownloadProgress(setProgress);
    void checkAtStartup();
    await checkDatabaseUpdate();
  } catch (e) {
    app.errorText = String(e);
    if (installedCount() === 0) app.screen = 'setup';
    else if (app.screen !== 'main') enterMain();
  }
  return () => unlisten();
}

export async function installFirstLibrary(key: string): Promise<void> {
  libraries.downloadingKey = key;
  libraries.downloadProgress = 0;
  app.errorText = '';
  try {
    await downloadAndRefresh(key);
    const kicad = config.kicadInfo;
    if (kicad && config.currentConfig) await saveConfig({ kicad_path: kicad.path, kicad_version: kicad.version });
    // Whatever was searched before belongs to libraries that are gone.
    forgetSearch();
    enterMain();
  } catch (e) {
    app.errorText = String(e);
  } finally {
    libraries.downloadingKey = null;
  }
}

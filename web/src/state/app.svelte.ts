// Which screen shows, the error line, the signed-in user, and the start-up
// sequence that runs once when the page mounts.

import { authSession, detectKicad, getAppConfig, onDownloadProgress } from '../lib/commands';
import { installErrorForwarding } from '../lib/forwarding';
import type { AuthUser } from '../lib/types';
import { config } from './config.svelte';
import { loadCategoryTree } from './filters.svelte';
import { checkDatabaseUpdate, refreshLibraries, setProgress } from './libraries.svelte';
import { checkAtStartup } from './update.svelte';

export type Screen = 'loading' | 'setup' | 'main';

export const SEARCH_INPUT_ID = 'search-input';
const FOCUS_DELAY_MS = 100;

class AppState {
  screen = $state<Screen>('loading');
  errorText = $state('');
  currentUser = $state.raw<AuthUser | null>(null);
  /** The import panel's recent project directories. */
  recentProjects = $state.raw<string[]>([]);
}

export const app = new AppState();

/** Gives the search box the keyboard focus once the main screen has rendered. */
export function focusSearchSoon(): void {
  setTimeout(() => document.getElementById(SEARCH_INPUT_ID)?.focus(), FOCUS_DELAY_MS);
}

/** Shows the main screen: loads the category browser and focuses the search box. */
export function enterMain(): void {
  app.screen = 'main';
  void loadCategoryTree();
  focusSearchSoon();
}

/** Runs the start-up sequence; resolves to the teardown of the progress subscription. */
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
    config.currentConfig = await getAppConfig();
    config.kicadInfo = await detectKicad();
    await refreshLibraries();
    app.recentProjects = config.currentConfig?.recent_projects ?? [];
    if ((config.currentConfig?.installed_libraries ?? []).length === 0) app.screen = 'setup';
    else enterMain();
    unlisten = await onDownloadProgress(setProgress);
    void checkAtStartup();
    await checkDatabaseUpdate();
  } catch (e) {
    app.errorText = String(e);
    app.screen = 'setup';
  }
  return () => unlisten();
}


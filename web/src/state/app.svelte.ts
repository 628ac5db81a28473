// Which screen shows, the error line, the signed-in user and the recent
// project list: the page-wide fields every flow may set.

import type { AuthUser } from '../lib/types';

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

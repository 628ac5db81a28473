// The sign-in button's account, and the diagnostics actions of the settings sheet.

import { authSignIn, authSignOut, getDebugBundle, openLogDir } from '../lib/commands';
import { app } from './app.svelte';

export const COPIED_MS = 2000;

class AccountState {
  authBusy = $state(false);
  /** The last sign-in's failure, shown beside the button until the next attempt. */
  signInError = $state('');
  debugCopied = $state(false);
}

export const account = new AccountState();

export async function signIn(): Promise<void> {
  if (account.authBusy) return;
  account.authBusy = true;
  account.signInError = '';
  try {
    app.currentUser = await authSignIn();
  } catch (e) {
    console.error('sign-in failed', e);
    account.signInError = `Sign-in failed: ${String(e)}`;
  } finally {
    account.authBusy = false;
  }
}

export async function signOut(): Promise<void> {
  if (account.authBusy) return;
  account.authBusy = true;
  try {
    await authSignOut();
    app.currentUser = null;
  } catch (e) {
    console.error('sign-out failed', e);
  } finally {
    account.authBusy = false;
  }
}

export async function openLogFolder(): Promise<void> {
  try {
    await openLogDir();
  } catch (e) {
    app.errorText = String(e);
  }
}

/**
 * Copies the debug bundle. The clipboard write starts at once, inside the
 * click, with the bundle still to come: WebKitGTK refuses a write that starts
 * after an await, once the click no longer counts as the user's gesture.
 */
export async function copyDebugBundle(): Promise<void> {
  let commandFailure: { error: unknown } | null = null;
  const bundle = getDebugBundle().catch((e: unknown) => {
    commandFailure = { error: e };
    throw e;
  });
  try {
    if (typeof ClipboardItem === 'function' && navigator.clipboard?.write) {
      const blob = bundle.then((text) => new Blob([text], { type: 'text/plain' }));
      await navigator.clipboard.write([new ClipboardItem({ 'text/plain': blob })]);
    } else {
      const text = await bundle;
      if (!navigator.clipboard) throw new Error('the clipboard is not available');
      await navigator.clipboard.writeText(text);
    }
  } catch (e) {
    bundle.catch(() => {});
    const failure = commandFailure as { error: unknown } | null;
    app.errorText = String(failure ? failure.error : e);
    return;
  }
  account.debugCopied = true;
  setTimeout(() => {
    account.debugCopied = false;
  }, COPIED_MS);
}

// Application updates: the check at start-up, the offer in the banner, the
// installation that both the banner and the required-update overlay start.

import { checkUpdate, downloadAndInstall, restartProcess, type UpdateEvent } from '../lib/commands';
import { channel } from '../lib/native';
import { config } from './config.svelte';

export interface UpdateReport {
  available: boolean;
  version: string | null;
  body: string | null;
}

class UpdateState {
  /** The update found at start-up, offered in the banner; null with automatic updates. */
  appUpdate = $state.raw<UpdateReport | null>(null);
  appUpdating = $state(false);
  appUpdateProgress = $state(0);
  appUpdateError = $state('');
  /** The last installation found nothing newer on the endpoint. */
  appUpdateNone = $state(false);
}

export const update = new UpdateState();

/** Never fails: an unreadable endpoint counts as no update. */
export async function checkForAppUpdate(): Promise<UpdateReport> {
  try {
    const handle = await checkUpdate();
    if (handle) return { available: true, version: handle.version, body: handle.body ?? null };
  } catch {
    // Offline or a refused call: nothing to offer.
  }
  return { available: false, version: null, body: null };
}

export type ProgressCallback = (downloaded: number, total: number | undefined) => void;

/** Checks once more, downloads and installs, then restarts. Resolves to false when nothing newer is offered. */
export async function installAppUpdate(onProgress: ProgressCallback): Promise<boolean> {
  const handle = await checkUpdate();
  if (!handle) return false;
  let downloaded = 0;
  let total: number | undefined;
  const events = channel<UpdateEvent>((m) => {
    if (m.event === 'Started') {
      total = m.data?.contentLength;
      onProgress(0, total);
    } else if (m.event === 'Progress') {
      downloaded += m.data.chunkLength;
      onProgress(downloaded, total);
    }
  });
  try {
    await downloadAndInstall(handle.rid, events);
  } finally {
    events.close();
  }
  await restartProcess();
  return true;
}

/** The action of every update button and of automatic installation. */
export async function startAppUpdate(): Promise<void> {
  if (update.appUpdating) return;
  update.appUpdating = true;
  update.appUpdateError = '';
  update.appUpdateNone = false;
  update.appUpdateProgress = 0;
  try {
    const installed = await installAppUpdate((count, total) => {
      if (total) update.appUpdateProgress = Math.min(100, (count / total) * 100);
    });
    if (!installed) {
      // The endpoint stopped offering an update: say so instead of downloading forever.
      update.appUpdateNone = true;
      update.appUpdating = false;
    }
  } catch (e) {
    update.appUpdateError = e instanceof Error ? e.message : String(e);
    update.appUpdating = false;
  }
}

export const restartApp = () => restartProcess();

/** The failure text as it stands inside the banner's sentence: without a period of its own at the end. */
export const failureInSentence = (error: string) => error.replace(/\.$/, '');

/** Start-up: offer a found update, or install it at once with automatic updates on. */
export async function checkAtStartup(): Promise<void> {
  const report = await checkForAppUpdate();
  if (!report.available) return;
  if (config.currentConfig?.auto_update_app) void startAppUpdate();
  else update.appUpdate = report;
}

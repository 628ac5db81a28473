// The configuration as last read or saved, the commands that read and save
// it, and what was found of KiCad.

import { getAppConfig, saveAppConfig } from '../lib/commands';
import type { AppConfig, KicadInfo } from '../lib/types';

class ConfigState {
  currentConfig = $state.raw<AppConfig | null>(null);
  kicadInfo = $state.raw<KicadInfo | null>(null);
}

export const config = new ConfigState();

/** A whole record, numbered by when the command that carried or fetched it went out. */
interface Numbered {
  record: AppConfig;
  at: number;
  /**
   * The fields in which `record` holds changes of saves that the native side
   * has not taken yet (none for a record it answered or took).
   */
  pending: readonly (keyof AppConfig)[];
}

let sent = 0;
/**
 * The record the page last sent or got back. Every save is built on this one
 * and names the fields it changes, which are all the native side writes of
 * it: a save sent while an earlier one is still on its way then carries that
 * one's change too, and names that one's fields as well, so that the copy the
 * page takes once it is answered holds what the native side wrote, also when
 * the earlier save fails.
 */
let newest: Numbered | null = null;
/** When the command that brought `config.currentConfig` went out. */
let currentAt = 0;

function adopt({ record, at }: Numbered): void {
  if (at < currentAt) return; // an answer that something sent later has already overtaken
  currentAt = at;
  config.currentConfig = record;
}

/** Reads the configuration ("get_app_config") and takes it as the current one, unless a later one came first. */
export async function readConfig(): Promise<AppConfig> {
  const at = ++sent;
  const got: Numbered = { record: await getAppConfig(), at, pending: [] };
  if (newest === null || at > newest.at) newest = got;
  adopt(got);
  return got.record;
}

/**
 * Saves the configuration ("save_app_config"): the newest record with
 * `change` over it, naming the keys of `change` and those of the saves it is
 * built on that are not answered yet as the fields to write, and takes it as
 * the current one once it is written. A failed save changes nothing here: the
 * next save again builds on what the native side last took.
 */
export async function saveConfig(change: Partial<AppConfig>): Promise<void> {
  const base: Numbered | null =
    newest ?? (config.currentConfig && { record: config.currentConfig, at: currentAt, pending: [] });
  if (base === null) return;
  const fields = [...new Set([...base.pending, ...(Object.keys(change) as (keyof AppConfig)[])])];
  const mine: Numbered = { record: { ...base.record, ...change }, at: ++sent, pending: fields };
  newest = mine;
  try {
    await saveAppConfig(mine.record, fields);
  } catch (e) {
    if (newest === mine) newest = base;
    throw e;
  }
  // Written: a save built on this one from now on names only its own fields.
  mine.pending = [];
  adopt(mine);
}

/** The keys of the installed libraries, as the configuration last read names them. */
export function installedKeys(): readonly string[] {
  return config.currentConfig?.installed_libraries ?? [];
}

/** The number of installed libraries; 0 before the configuration is known. */
export function installedCount(): number {
  return installedKeys().length;
}

/** Whether the configuration now names another set of installed libraries than `before`. */
export function installedChanged(before: readonly string[]): boolean {
  const now = new Set(installedKeys());
  return now.size !== new Set(before).size || before.some((k) => !now.has(k));
}

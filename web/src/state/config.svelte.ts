// The configuration as last read, and what was found of KiCad.

import type { AppConfig, KicadInfo } from '../lib/types';

class ConfigState {
  currentConfig = $state.raw<AppConfig | null>(null);
  kicadInfo = $state.raw<KicadInfo | null>(null);
}

export const config = new ConfigState();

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

// The configuration as last read, and what was found of KiCad.

import type { AppConfig, KicadInfo } from '../lib/types';

class ConfigState {
  currentConfig = $state.raw<AppConfig | null>(null);
  kicadInfo = $state.raw<KicadInfo | null>(null);
}

export const config = new ConfigState();

/** The number of installed libraries; 0 before the configuration is known. */
export function installedCount(): number {
  return config.currentConfig?.installed_libraries?.length ?? 0;
}

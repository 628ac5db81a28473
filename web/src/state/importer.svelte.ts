// The import panel: where the part goes, the chosen project, and the import
// call with its checks.

import { importPayloadForPart } from '../kicad/payload';
import {
  addRecentProject,
  detectKicad,
  importPart,
  openDialog,
  validateKicadProject,
} from '../lib/commands';
import { partKey } from '../lib/format';
import type { ImportPayload, ImportResult, KicadInfo, PartDetail, PartRow } from '../lib/types';
import { app } from './app.svelte';
import { config, readConfig } from './config.svelte';

export type ImportScope = 'global' | 'project';

export const NEED_PROJECT = 'Select a KiCad project directory first';
export const STILL_LOADING = 'Part details are still loading \u2014 try again in a moment.';
export const notAProject = (dir: string) => `Not a KiCad project \u2014 no .kicad_pro file found in ${dir}`;

class ImportState {
  importScope = $state<ImportScope>('global');
  projectDir = $state<string | null>(null);
  importing = $state(false);
  importMessage = $state('');
  /** Whether the message reports a finished import (it is shown as a success). */
  importSucceeded = $state(false);
}

export const importer = new ImportState();

function setMessage(text: string, success = false): void {
  importer.importMessage = text;
  importer.importSucceeded = success;
}

/** Checks a directory for a KiCad project and adopts it. */
export async function useProject(dir: string): Promise<void> {
  const check = await validateKicadProject(dir);
  if (!check.valid) {
    setMessage(notAProject(dir));
    return;
  }
  importer.projectDir = dir;
  setMessage('');
  await addRecentProject(dir);
  await readConfig();
  app.recentProjects = config.currentConfig?.recent_projects ?? [];
}

/**
 * The KiCad that the import will find, looked for again: it may have been set
 * up, or a newer one added, since the page started. A failed look keeps the
 * KiCad found before.
 */
async function kicadNow(): Promise<KicadInfo | null> {
  try {
    config.kicadInfo = await detectKicad();
  } catch (e) {
    console.warn('detect_kicad failed; the KiCad found before is kept', e);
  }
  return config.kicadInfo;
}

export async function pickProjectFolder(): Promise<void> {
  const chosen = await openDialog({ directory: true, multiple: false, title: 'Select KiCad Project Directory' });
  if (typeof chosen === 'string' && chosen !== '') await useProject(chosen);
}

/**
 * The import button's action for the selected part and the detail loaded for
 * it; `detailError` is why the selection has no detail (its fetch failed), or empty.
 */
export async function importSelected(
  part: PartRow,
  detail: PartDetail | null,
  detailKey: string | null,
  detailError = '',
): Promise<void> {
  if (importer.importScope === 'project' && !importer.projectDir) {
    setMessage(NEED_PROJECT);
    return;
  }
  if (!detail || detailKey !== partKey(part)) {
    setMessage(detailError || STILL_LOADING);
    return;
  }
  let payload: ImportPayload;
  try {
    payload = importPayloadForPart(part, detail, config.currentConfig, config.kicadInfo?.version ?? null);
  } catch (e) {
    setMessage(e instanceof Error ? e.message : String(e));
    return;
  }
  importer.importing = true;
  setMessage('');
  try {
    // The footprint must be in a format that the KiCad the import finds reads.
    const held = config.kicadInfo?.version ?? null;
    const found = (await kicadNow())?.version ?? null;
    if (found !== held) payload = importPayloadForPart(part, detail, config.currentConfig, found);
    const answer: ImportResult = await importPart(
      part.source_pn,
      importer.importScope,
      importer.projectDir,
      payload,
      detail.has_model ?? false,
    );
    // Only the answer's flag tells success: a failure's reason may well name what was imported.
    setMessage(answer.message, answer.success === true);
  } catch (e) {
    setMessage(e instanceof Error ? e.message : String(e));
  } finally {
    importer.importing = false;
  }
}

// The chosen part's detail: the selection with its generation counter, the
// detail answer, the tabs, and the 3D tab's model loading and mounting.

import { tick } from 'svelte';
import { footprintPreviewText, symbolPreviewText } from '../kicad';
import { defaultPartName } from '../kicad/payload';
import { getPartDetail, getPartStep } from '../lib/commands';
import { partKey } from '../lib/format';
import { Generation } from '../lib/paging';
import type { PartDetail, PartRow } from '../lib/types';
import { importer } from './importer.svelte';
import { search } from './search.svelte';

export type DetailTab = 'details' | 'symbol' | 'footprint' | 'model';

export const NO_MODEL = 'No 3D model available';
export const MODEL_FAILED = 'Could not render 3D model';
/** The texts of a request to the parts API that failed, with its error. */
export const detailFetchFailed = (error: string) => `Could not fetch the part's details: ${error}`;
export const modelFetchFailed = (error: string) => `Could not fetch the 3D model: ${error}`;

export interface Preview {
  text: string | null;
  error: string | null;
}

class DetailState {
  partDetail = $state.raw<PartDetail | null>(null);
  detailKey = $state<string | null>(null);
  detailLoading = $state(false);
  /** Why the chosen part's detail is missing: the failed fetch's text, or empty. */
  detailError = $state('');
  activeTab = $state<DetailTab>('details');
  modelLoading = $state(false);
  modelMessage = $state('');
  symbolPreview = $derived.by((): Preview | null => {
    const ndjson = this.partDetail?.symbol_ndjson;
    const part = search.selectedPart;
    if (!ndjson || !part) return null;
    return symbolPreviewText(ndjson, defaultPartName(part));
  });
  footprintPreview = $derived.by((): Preview | null => {
    const ovfp = this.partDetail?.footprint_ovfp;
    return ovfp ? footprintPreviewText(ovfp) : null;
  });
}

export const detail = new DetailState();

const generation = new Generation();
/** partKey → STEP text; an empty text records that the part has no model. */
const stepCache = new Map<string, string>();
let container: HTMLElement | null = null;
let disposeView: (() => void) | null = null;
let modelRun = 0;

type Viewer = typeof import('../model3d/viewer');
let viewer: Promise<Viewer> | null = null;
/** The model view's chunk, loaded on the first use of a 3D tab. */
function loadViewer(): Promise<Viewer> {
  viewer ??= import('../model3d/viewer');
  return viewer;
}

/**
 * Svelte action for the 3D tab's container element. The view mounted in it
 * goes with it, also when the column stops showing a part (a search that
 * clears the selection), so no frame loop or listener outlives its canvas.
 */
export function modelContainer(el: HTMLElement): { destroy(): void } {
  container = el;
  return {
    destroy() {
      if (container !== el) return;
      container = null;
      stopModel();
    },
  };
}

export function disposeModel(): void {
  const dispose = disposeView;
  disposeView = null;
  dispose?.();
}

export async function selectPart(row: PartRow): Promise<void> {
  search.selectedPart = row;
  importer.importMessage = '';
  detail.activeTab = 'details';
  detail.partDetail = null;
  detail.detailKey = null;
  detail.detailError = '';
  stopModel();
  detail.modelMessage = '';
  detail.detailLoading = true;
  const mine = generation.next();
  try {
    const answer = await getPartDetail(row);
    if (!generation.isCurrent(mine)) return;
    detail.partDetail = answer;
    detail.detailKey = partKey(row);
  } catch (e) {
    // The Details tab keeps showing the row's own fields, and says why there is no more.
    if (generation.isCurrent(mine)) detail.detailError = detailFetchFailed(String(e));
  } finally {
    if (generation.isCurrent(mine)) detail.detailLoading = false;
  }
}

/** Drops the mounted view and any model load still under way. */
function stopModel(): void {
  modelRun++;
  detail.modelLoading = false;
  disposeModel();
}

export function setTab(tab: Exclude<DetailTab, 'model'>): void {
  detail.activeTab = tab;
  stopModel();
}

/** The 3D tab: fetches the STEP text once per part, loads the view and mounts it. */
export async function openModelTab(): Promise<void> {
  const part = search.selectedPart;
  if (!part) return;
  detail.activeTab = 'model';
  await tick();
  const box = container;
  if (!box || disposeView || detail.modelLoading) return;
  const mySelection = generation.current;
  const run = ++modelRun;
  const stillWanted = () =>
    detail.activeTab === 'model' && generation.isCurrent(mySelection) && modelRun === run && box.isConnected;
  detail.modelLoading = true;
  detail.modelMessage = '';
  try {
    const key = partKey(part);
    let step = stepCache.get(key);
    // The view's script and its STEP reader load while the model is fetched.
    const view = step === '' ? null : loadViewer();
    view?.then((v) => v.prepareStepViewer(), () => {});
    if (step === undefined) {
      try {
        step = (await getPartStep(part)) ?? '';
      } catch (e) {
        // Not kept: the next visit of the tab asks again.
        if (stillWanted()) detail.modelMessage = modelFetchFailed(String(e));
        return;
      }
      stepCache.set(key, step);
    }
    if (!stillWanted()) return;
    if (step === '') {
      detail.modelMessage = NO_MODEL;
      return;
    }
    const { mountStepViewer } = await (view ?? loadViewer());
    if (!stillWanted()) return;
    const dispose = await mountStepViewer(box, step);
    if (!stillWanted()) {
      dispose();
      return;
    }
    disposeView = dispose;
  } catch {
    if (stillWanted()) detail.modelMessage = MODEL_FAILED;
  } finally {
    if (modelRun === run) detail.modelLoading = false;
  }
}

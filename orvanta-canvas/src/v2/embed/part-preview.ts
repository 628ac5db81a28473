/// <reference lib="dom" />
// The custom element <ov-part-preview kind="sym|fp">KiCad text</ov-part-preview>: draws one part's symbol
// or footprint with pan, zoom and fit, and for a footprint a layer panel whose eyes hide layers.

import theme from '../../canvas/themes/kicad-default';
import { appearanceRowsCss, elem, EYE_CLOSED_SVG, EYE_OPEN_SVG, tok } from '../dialogs/style';
import {
  createFootprintPreview, createSchematicPreview, hiddenViewLayers, swatchColorFor, type DocPreview,
} from '../view/doc-preview';
import {
  buildPartPreviewDoc, partLayerLabel, REFRESH_DELAY_MS, usedBoardLayers, type PartPreviewDoc, type PartPreviewKind,
} from './part-preview-doc';

export const PART_PREVIEW_TAG = 'ov-part-preview';
const HINT = 'drag to pan · scroll to zoom · double-click to fit';

const STYLE = `
:host { all: initial; display: block; font-family: ${tok('font')}; font-size: 13px; color: ${tok('fg')}; }
.wrap { display: flex; flex-direction: row; gap: 14px; width: 100%; height: 100%; box-sizing: border-box;
  min-height: 0; }
.preview-col { flex: 1 1 auto; min-width: 0; display: flex; flex-direction: column; gap: 4px; }
.box { flex: 1 1 auto; min-height: 0; position: relative; background: ${tok('bg-0')};
  border: 1px solid ${tok('border')}; border-radius: ${tok('radius-lg')}; overflow: hidden;
  display: flex; align-items: center; justify-content: center; }
.hint { font-size: 11px; color: ${tok('fg-muted')}; text-align: center; }
.msg { color: ${tok('fg-muted')}; font-size: 12px; padding: 12px; max-width: 100%;
  overflow-wrap: anywhere; }
.layers { flex: 0 0 150px; display: flex; flex-direction: column; gap: 2px; align-self: flex-start;
  max-height: 100%; overflow-y: auto; }
.layers .group-h { font-weight: 600; margin-bottom: 2px; }
${appearanceRowsCss()}`;

export class OvPartPreviewElement extends HTMLElement {
  static get observedAttributes(): string[] {
    return ['kind'];
  }

  #box: HTMLDivElement;
  #hint: HTMLDivElement;
  #layers: HTMLDivElement;
  #explicitText: string | null = null;
  #hiddenFpLayers = new Set<string>();
  #preview: DocPreview | null = null;
  #previewKind: PartPreviewDoc['kind'] | null = null;
  #parsed: PartPreviewDoc | null = null;
  #boxW = 0;
  #boxH = 0;
  /** A refresh found the box out of layout: the next size report with an area asks again. */
  #awaitingLayout = false;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #connected = false;
  #mutations: MutationObserver | null = null;
  #resizes: ResizeObserver | null = null;

  constructor() {
    super();
    const root = this.attachShadow({ mode: 'open' });
    this.#box = elem('div', { class: 'box' });
    this.#hint = elem('div', { class: 'hint' }, [HINT]);
    this.#layers = elem('div', { class: 'layers' });
    root.append(
      elem('style', {}, [STYLE]),
      elem('div', { class: 'wrap' }, [elem('div', { class: 'preview-col' }, [this.#box, this.#hint]), this.#layers]),
    );
  }

  get kind(): PartPreviewKind {
    return this.getAttribute('kind') === 'sym' ? 'sym' : 'fp';
  }

  get text(): string {
    return this.#explicitText ?? this.textContent ?? '';
  }

  set text(value: string) {
    this.#explicitText = String(value);
    this.#schedule();
  }

  connectedCallback(): void {
    this.#connected = true;
    this.#mutations = new MutationObserver(() => {
      if (this.#explicitText === null) this.#schedule();
    });
    this.#mutations.observe(this, { childList: true, characterData: true, subtree: true });
    this.#resizes = new ResizeObserver(() => this.#onResize());
    this.#resizes.observe(this.#box);
    this.#schedule();
  }

  disconnectedCallback(): void {
    this.#connected = false;
    this.#mutations?.disconnect();
    this.#resizes?.disconnect();
    this.#mutations = null;
    this.#resizes = null;
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    this.#disposePreview();
  }

  attributeChangedCallback(name: string, old: string | null, value: string | null): void {
    if (name !== 'kind' || old === value) return;
    // the pipeline may change, not only the document
    this.#disposePreview();
    this.#schedule();
  }

  #schedule(): void {
    if (!this.#connected) return;
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.#refresh();
    }, REFRESH_DELAY_MS);
  }

  #measure(): [number, number] {
    const r = this.#box.getBoundingClientRect();
    return [Math.round(r.width), Math.round(r.height)];
  }

  #onResize(): void {
    const [w, h] = this.#measure();
    if (w <= 0 || h <= 0) return;
    if (Math.abs(w - this.#boxW) > 1 || Math.abs(h - this.#boxH) > 1) {
      this.#disposePreview();
      this.#schedule();
    } else if (this.#awaitingLayout) {
      // back at the size the live preview was built for: it stays, and takes the text it missed
      this.#schedule();
    }
  }

  #disposePreview(): void {
    this.#preview?.dispose();
    this.#preview = null;
    this.#previewKind = null;
  }

  #showMessage(text: string): void {
    this.#disposePreview();
    this.#parsed = null;
    this.#box.replaceChildren(elem('div', { class: 'msg' }, [text]));
    this.#layers.replaceChildren();
    // hidden but still taking its line, so that the box keeps its size when a drawing comes back
    this.#hint.style.visibility = 'hidden';
  }

  async #refresh(): Promise<void> {
    if (!this.#connected) return;
    const text = this.text.trim();
    if (!text) {
      this.#showMessage('No preview data');
      return;
    }
    let doc: PartPreviewDoc;
    try {
      doc = buildPartPreviewDoc(this.kind, text);
    } catch (e) {
      this.#showMessage(String(e));
      return;
    }
    this.#parsed = doc;
    const [w, h] = this.#measure();
    // not laid out yet: the resize observer asks again once it is
    this.#awaitingLayout = w < 2 || h < 2;
    if (this.#awaitingLayout) return;
    if (!this.#preview || this.#previewKind !== doc.kind) {
      this.#disposePreview();
      this.#boxW = w;
      this.#boxH = h;
      const create = doc.kind === 'board' ? createFootprintPreview : createSchematicPreview;
      this.#preview = create(w - 2, h - 2);
      this.#previewKind = doc.kind;
      this.#box.replaceChildren(this.#preview.canvas);
    }
    const preview = this.#preview;
    try {
      if (doc.kind === 'board') preview.setHiddenLayers(hiddenViewLayers(this.#hiddenFpLayers));
      await preview.setDoc(doc.doc);
    } catch (e) {
      if (preview === this.#preview) this.#showMessage(String(e));
      return;
    }
    if (preview !== this.#preview) return;
    if (preview.canvas.parentNode !== this.#box) this.#box.replaceChildren(preview.canvas);
    this.#hint.style.visibility = '';
    this.#rebuildLayers();
  }

  #rebuildLayers(): void {
    const doc = this.#parsed;
    if (!doc || doc.kind !== 'board') {
      this.#layers.replaceChildren();
      return;
    }
    const rows = usedBoardLayers(doc.doc).map((layer) => this.#layerRow(layer));
    this.#layers.replaceChildren(elem('div', { class: 'group-h' }, ['Layers']), ...rows);
  }

  #layerRow(layer: string): HTMLButtonElement {
    const eye = elem('span', { class: 'ov-layer-eyeglyph', 'aria-hidden': 'true' });
    const swatch = elem('span', { class: 'ov-layer-swatch' });
    const color = swatchColorFor(layer, theme.board);
    if (color) swatch.style.background = color.to_css();
    const row = elem('button', { type: 'button', role: 'switch', class: 'ov-layer-row', 'data-layer': layer }, [
      eye,
      swatch,
      elem('span', { class: 'ov-layer-name' }, [partLayerLabel(layer)]),
    ]);
    const update = () => {
      const off = this.#hiddenFpLayers.has(layer);
      row.classList.toggle('off', off);
      row.setAttribute('aria-checked', off ? 'false' : 'true');
      // constant markup only: the glyphs, never a layer name
      eye.innerHTML = off ? EYE_CLOSED_SVG : EYE_OPEN_SVG;
    };
    update();
    row.addEventListener('click', () => {
      if (this.#hiddenFpLayers.has(layer)) this.#hiddenFpLayers.delete(layer);
      else this.#hiddenFpLayers.add(layer);
      update();
      this.#preview?.setHiddenLayers(hiddenViewLayers(this.#hiddenFpLayers));
    });
    return row;
  }
}

/** Defines <ov-part-preview> unless the page already has a definition for it. */
export function registerPartPreview(): void {
  if (typeof customElements === 'undefined' || customElements.get(PART_PREVIEW_TAG)) return;
  customElements.define(PART_PREVIEW_TAG, OvPartPreviewElement);
}

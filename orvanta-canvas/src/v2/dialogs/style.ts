// The widget's chrome: design tokens, the layer-row styles, the eye glyphs and a small element builder.
// Every colour, radius and font goes through a token that a host page may override with a CSS custom
// property named "--ov-" followed by the token's name.

export const OV_TOKENS = {
  'bg-0': '#1a1a1a',
  'bg-3': '#333333',
  border: '#3a3a3a',
  'border-strong': '#555555',
  fg: '#cccccc',
  'fg-muted': '#999999',
  radius: '2px',
  'radius-lg': '4px',
  font: 'Roboto, "Segoe UI", system-ui, -apple-system, sans-serif',
} as const;

export type OvToken = keyof typeof OV_TOKENS;

/** The CSS value of a token: the host's custom property when set, else the default. */
export function tok(name: OvToken): string {
  return `var(--ov-${name}, ${OV_TOKENS[name]})`;
}

/** The style rules of the layer panel's rows. */
export function appearanceRowsCss(): string {
  return `
.ov-layer-row {
  display: flex; flex-direction: row; align-items: center; gap: 7px; padding: 3px 6px;
  border-radius: ${tok('radius')}; color: ${tok('fg')}; font: inherit; text-align: left; cursor: pointer;
}
.ov-layer-row:hover { background: ${tok('bg-3')}; }
.ov-layer-swatch {
  display: inline-block; width: 14px; height: 14px; flex: none; border-radius: 2px;
  border: 1px solid ${tok('border-strong')};
}
.ov-layer-name { flex: 1; min-width: 0; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
button.ov-layer-row { background: none; border: none; }
button.ov-layer-row:hover { background: ${tok('bg-3')}; }
.ov-layer-eyeglyph { width: 16px; height: 16px; flex: none; color: ${tok('fg')}; }
.ov-layer-eyeglyph svg { display: block; width: 16px; height: 16px; }
.ov-layer-row.off .ov-layer-eyeglyph, .ov-layer-row.off .ov-layer-name { color: ${tok('fg-muted')}; }
.ov-layer-row.off .ov-layer-swatch { opacity: 0.3; }
`;
}

type Child = Node | string;

/** Creates an element with the given attributes and children; texts become text nodes, never markup. */
export function elem<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes: Record<string, string> = {},
  children: readonly Child[] = [],
): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) el.setAttribute(name, value);
  for (const c of children) el.append(typeof c === 'string' ? document.createTextNode(c) : c);
  return el;
}

const SVG_OPEN =
  '<svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" focusable="false" fill="none" ' +
  'stroke="currentColor">';

export const EYE_OPEN_SVG =
  `${SVG_OPEN}<path d="M1.5 8s2.5-4.3 6.5-4.3S14.5 8 14.5 8 12 12.3 8 12.3 1.5 8 1.5 8Z" ` +
  'stroke-width="1.3" stroke-linejoin="round"/>' +
  '<circle cx="8" cy="8" r="2.1" fill="currentColor" stroke="none"/></svg>';

export const EYE_CLOSED_SVG =
  `${SVG_OPEN}<path d="M2 6.5c1.7 2.2 3.7 3.3 6 3.3s4.3-1.1 6-3.3" stroke-width="1.3" stroke-linecap="round"/>` +
  '<path d="M4.4 9.3 3.3 11M8 9.9v2M11.6 9.3l1.1 1.7" stroke-width="1.3" stroke-linecap="round"/></svg>';

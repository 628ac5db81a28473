// Field writers shared by every KiCad document writer: colours, positions,
// strokes, fills, text effects, properties, paper and title block.

import type { Color } from '../../../canvas/base/color';
import type { At, Effects, Paper, Stroke, TitleBlock } from '../../../canvas/kicad/common';
import type { Fill, Property } from '../../../canvas/kicad/schematic';
import type { SexprWriter } from '../sexpr-writer';
import { formatDouble } from '../format';

/** A colour counts only when present and not all four channels 0. */
export function colorSpecified(c: Color | undefined): c is Color {
  return c !== undefined && c !== null && !(c.r === 0 && c.g === 0 && c.b === 0 && c.a === 0);
}

const channel = (v: number): number => Math.floor((Number.isFinite(v) ? v : 0) * 255 + 0.5);

export function writeColor(w: SexprWriter, c: Color | undefined): void {
  w.open('color');
  if (!c) {
    w.integer(0).integer(0).integer(0).integer(0);
  } else {
    w.integer(channel(c.r)).integer(channel(c.g)).integer(channel(c.b));
    if (typeof c.a !== 'number' || !Number.isFinite(c.a)) w.number(c.a); // the writer names the fault
    w.atom(formatDouble(c.a));
  }
  w.close();
}

/** (at X Y [R]); the rotation only when asked for. */
export function writeAt(w: SexprWriter, at: At | undefined, withRotation = false): void {
  w.open('at').number(at?.position.x ?? 0).number(at?.position.y ?? 0);
  if (withRotation) w.number(at?.rotation ?? 0);
  w.close();
}

export function writeXY(w: SexprWriter, head: string, p: { x: number; y: number } | undefined): void {
  w.open(head).number(p?.x ?? 0).number(p?.y ?? 0).close();
}

export function writeStroke(w: SexprWriter, s: Stroke | undefined): void {
  w.open('stroke').numberPair('width', s?.width ?? 0).open('type').atom(s?.type || 'default').close();
  if (colorSpecified(s?.color)) writeColor(w, s!.color);
  w.close();
}

const COLOR_FILLS = new Set(['color', 'hatch', 'reverse_hatch', 'cross_hatch']);

export function writeFill(w: SexprWriter, f: Fill | undefined): void {
  const type = f?.type || 'none';
  w.open('fill').open('type').atom(type).close();
  if (COLOR_FILLS.has(type)) writeColor(w, f?.color);
  w.close();
}

/**
 * Text effects. A property's visibility is written at the property, never
 * here; a free text, which has no other place for it, passes `hide`.
 */
export function writeEffects(w: SexprWriter, e: Effects | undefined, hide = false): void {
  const font = e?.font;
  w.open('effects').open('font');
  if (font?.face) w.stringPair('face', font.face);
  w.open('size').number(font?.size?.y ?? 1.27).number(font?.size?.x ?? 1.27).close();
  if (font?.line_spacing !== undefined && font.line_spacing !== 1) w.numberPair('line_spacing', font.line_spacing);
  if (font?.thickness) w.numberPair('thickness', font.thickness);
  if (font?.bold) w.boolPair('bold', true);
  if (font?.italic) w.boolPair('italic', true);
  if (colorSpecified(font?.color)) writeColor(w, font!.color);
  w.close();
  const j = e?.justify;
  const h = j?.horizontal ?? 'center';
  const v = j?.vertical ?? 'center';
  if (h !== 'center' || v !== 'center' || j?.mirror) {
    w.open('justify');
    if (h !== 'center') w.atom(h);
    if (v !== 'center') w.atom(v);
    if (j?.mirror) w.atom('mirror');
    w.close();
  }
  if (e?.href) w.stringPair('href', e.href);
  if (hide) w.boolPair('hide', true);
  w.close();
}

/** The property's own hide flag, else the flag of the effects the document gave, else false. */
export function propertyHidden(p: Property): boolean {
  if (p.hide !== undefined && p.hide !== null) return Boolean(p.hide);
  if (p.effects_present && p.held_effects) return Boolean(p.held_effects.hide);
  return false;
}

export type PropertyFlavour = 'schematic' | 'library';

export function writeProperty(w: SexprWriter, p: Property, flavour: PropertyFlavour): void {
  w.open('property');
  if (p.private) w.atom('private');
  w.string(p.name ?? '').string(p.text ?? '');
  writeAt(w, p.at, true);
  const hidden = propertyHidden(p);
  if (flavour === 'schematic') {
    if (hidden) w.boolPair('hide', true);
    w.boolPair('show_name', Boolean(p.show_name));
    w.boolPair('do_not_autoplace', Boolean(p.do_not_autoplace));
    if (p.effects_present) writeEffects(w, p.held_effects);
  } else {
    w.boolPair('show_name', Boolean(p.show_name));
    w.boolPair('do_not_autoplace', Boolean(p.do_not_autoplace));
    if (hidden) w.boolPair('hide', true);
    writeEffects(w, p.held_effects);
  }
  w.close();
}

export function writePaper(w: SexprWriter, paper: Paper | undefined): void {
  const size = paper?.size ?? 'A4';
  w.open('paper').string(size);
  if (size === 'User') w.number(paper?.width ?? 0).number(paper?.height ?? 0);
  else if (paper?.portrait) w.atom('portrait');
  w.close();
}

export function writeTitleBlock(w: SexprWriter, tb: TitleBlock | undefined): void {
  if (!tb) return;
  const comments = Object.entries(tb.comment ?? {})
    .filter(([, text]) => typeof text === 'string' && text !== '')
    .map(([n, text]) => [Number(n), text] as const)
    .filter(([n]) => Number.isInteger(n))
    .sort((a, b) => a[0] - b[0]);
  if (!tb.title && !tb.date && !tb.rev && !tb.company && comments.length === 0) return;
  w.open('title_block');
  if (tb.title) w.stringPair('title', tb.title);
  if (tb.date) w.stringPair('date', tb.date);
  if (tb.rev) w.stringPair('rev', tb.rev);
  if (tb.company) w.stringPair('company', tb.company);
  for (const [n, text] of comments) w.open('comment').integer(n).string(text).close();
  w.close();
}

/**
 * A free text as written: the reader drops one trailing line feed of a text,
 * so a text that still ends in one gets it back.
 */
export function freeText(text: unknown): string {
  const t = typeof text === 'string' ? text : String(text ?? '');
  return t.endsWith('\n') ? t + '\n' : t;
}

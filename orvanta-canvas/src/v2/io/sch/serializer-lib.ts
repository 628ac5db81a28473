// Library symbols as symbol libraries and schematic symbol caches hold them,
// and the shapes shared by symbols and sheets.

import type { Vec2 } from '../../../canvas/base/math/vec2';
import {
  Arc,
  Bezier,
  Circle,
  LibText,
  Polyline,
  Rectangle,
  Text,
  TextBox,
  type GraphicItem,
  type LibSymbol,
  type PinDefinition,
} from '../../../canvas/kicad/schematic';
import type { SexprWriter } from '../sexpr-writer';
import { freeText, writeAt, writeEffects, writeFill, writeProperty, writeStroke, writeXY } from './serializer-common';

const DEFAULT_PIN_NAME_OFFSET = 0.508;

export const className = (x: unknown): string =>
  (x as { constructor?: { name?: string } } | null)?.constructor?.name ?? typeof x;

export function writePts(w: SexprWriter, pts: readonly Vec2[] | undefined): void {
  w.open('pts');
  for (const p of pts ?? []) writeXY(w, 'xy', p);
  w.close();
}

function shapeTail(w: SexprWriter, s: GraphicItem): void {
  writeStroke(w, s.stroke);
  writeFill(w, s.fill);
  if (typeof s.uuid === 'string') w.uuid(s.uuid);
  w.close();
}

/** Arcs, circles, rectangles, beziers and polylines, inside symbols and on sheets alike. */
export function writeShape(w: SexprWriter, s: GraphicItem): void {
  if (s instanceof Arc) {
    w.open('arc');
    if (s.private) w.atom('private');
    writeXY(w, 'start', s.start);
    writeXY(w, 'mid', s.mid);
    writeXY(w, 'end', s.end);
  } else if (s instanceof Circle) {
    w.open('circle');
    if (s.private) w.atom('private');
    writeXY(w, 'center', s.center);
    w.numberPair('radius', s.radius ?? 0);
  } else if (s instanceof Rectangle) {
    w.open('rectangle');
    if (s.private) w.atom('private');
    writeXY(w, 'start', s.start);
    writeXY(w, 'end', s.end);
  } else if (s instanceof Bezier) {
    w.open('bezier');
    if (s.private) w.atom('private');
    writePts(w, s.pts);
  } else if (s instanceof Polyline) {
    w.open('polyline');
    if (s.private) w.atom('private');
    writePts(w, s.pts);
  } else {
    throw new Error(`writeShape: unsupported shape ${className(s)}`);
  }
  shapeTail(w, s);
}

function writeLibText(w: SexprWriter, t: Text): void {
  w.open('text');
  if (t.private) w.atom('private');
  w.string(freeText(t.text));
  // inside a symbol the angle is in tenths of a degree
  w.open('at').number(t.at?.position.x ?? 0).number(t.at?.position.y ?? 0);
  w.integer(Math.round((t.at?.rotation ?? 0) * 10)).close();
  writeEffects(w, t.effects, Boolean(t.effects?.hide));
  w.close();
}

function writeLibTextBox(w: SexprWriter, t: TextBox): void {
  w.open('text_box');
  if (t.private) w.atom('private');
  w.string(typeof t.text === 'string' ? t.text : String(t.text ?? ''));
  writeAt(w, t.at, true);
  writeXY(w, 'size', t.size);
  if (t.margins?.length) {
    w.open('margins');
    for (const m of t.margins) w.number(m);
    w.close();
  }
  writeStroke(w, t.stroke);
  writeFill(w, t.fill);
  writeEffects(w, t.effects, Boolean(t.effects?.hide));
  w.close();
}

function writeLibDrawing(w: SexprWriter, d: GraphicItem | Text): void {
  if (d instanceof TextBox) writeLibTextBox(w, d);
  else if (d instanceof Text || d instanceof LibText) writeLibText(w, d);
  else writeShape(w, d);
}

function writePin(w: SexprWriter, p: PinDefinition): void {
  w.open('pin').atom(p.type || 'unspecified').atom(p.shape || 'line');
  writeAt(w, p.at, true);
  w.numberPair('length', p.length ?? 0);
  if (p.hide) w.boolPair('hide', true);
  // the pin texts' effects in full: a bold or justified pin name keeps its look
  w.open('name').string(p.name?.text ?? '');
  writeEffects(w, p.name?.effects);
  w.close();
  w.open('number').string(p.number?.text ?? '');
  writeEffects(w, p.number?.effects);
  w.close();
  for (const a of p.alternates ?? []) {
    w.open('alternate').string(String(a.name ?? '')).atom(a.type || 'unspecified').atom(a.shape || 'line').close();
  }
  w.close();
}

function writeBody(w: SexprWriter, s: LibSymbol): void {
  for (const d of s.drawings) writeLibDrawing(w, d);
  for (const p of s.pins) writePin(w, p);
}

export function writeLibSymbol(w: SexprWriter, s: LibSymbol): void {
  const name = typeof s.name === 'string' ? s.name : String(s.name ?? '');
  w.open('symbol').string(name);
  if (s.extends !== undefined) {
    w.stringPair('extends', s.extends);
    for (const p of s.properties.values()) writeProperty(w, p, 'library');
    w.boolPair('embedded_fonts', Boolean(s.embedded_fonts));
    w.close();
    return;
  }
  if (s.power) {
    w.open('power');
    if (s.power_scope) w.atom(s.power_scope);
    w.close();
  }
  if (s.body_styles) {
    w.open('body_styles');
    for (const b of s.body_styles) {
      if (b === 'demorgan') w.atom('demorgan');
      else w.string(String(b));
    }
    w.close();
  }
  if (s.pin_numbers?.hide) w.open('pin_numbers').boolPair('hide', true).close();
  const offset = s.pin_names?.offset ?? DEFAULT_PIN_NAME_OFFSET;
  if (offset !== DEFAULT_PIN_NAME_OFFSET || s.pin_names?.hide) {
    w.open('pin_names');
    if (offset !== DEFAULT_PIN_NAME_OFFSET) w.numberPair('offset', offset);
    if (s.pin_names?.hide) w.boolPair('hide', true);
    w.close();
  }
  w.boolPair('exclude_from_sim', Boolean(s.exclude_from_sim));
  w.boolPair('in_bom', s.in_bom ?? true);
  w.boolPair('on_board', s.on_board ?? true);
  w.boolPair('in_pos_files', s.in_pos_files ?? true);
  w.boolPair('duplicate_pin_numbers_are_jumpers', Boolean(s.duplicate_pin_numbers_are_jumpers));
  if (s.jumper_pin_groups) {
    w.open('jumper_pin_groups');
    for (const g of s.jumper_pin_groups) {
      if (!Array.isArray(g)) throw new Error(`writeLibSymbol(${name}): malformed jumper_pin_groups entry`);
      w.openAnonymous();
      for (const pad of g) w.string(String(pad));
      w.close();
    }
    w.close();
  }
  for (const p of s.properties.values()) writeProperty(w, p, 'library');
  for (const c of s.children) {
    w.open('symbol').string(typeof c.name === 'string' ? c.name : String(c.name ?? ''));
    if (c.unit_name !== undefined) w.stringPair('unit_name', c.unit_name);
    writeBody(w, c);
    w.close();
  }
  writeBody(w, s);
  w.boolPair('embedded_fonts', Boolean(s.embedded_fonts));
  w.close();
}

// Places a library symbol on a schematic sheet: the symbol is copied into the
// schematic's symbol cache, and the placed symbol is written as text and read
// back, so that it is field for field what a loaded one would be.

import {
  LibSymbol,
  LibSymbols,
  SchematicSymbol,
  type KicadSch,
  type PinDefinition,
} from '../../../canvas/kicad/schematic';
import { SexprWriter } from '../../io/sexpr-writer';
import { propertyHidden, writeEffects } from '../../io/sch/serializer-common';
import { writeLibSymbol } from '../../io/sch/serializer-lib';
import { newUuid } from '../../model/uuid';
import { installEditItems } from '../../model/edit-item';

export interface MakeSymbolOptions {
  /** 1-based unit number, default 1. */
  unit?: number;
  /** 0, 90, 180 or 270, default 0. */
  rotation?: number;
  mirror?: 'x' | 'y' | 'x y';
  reference?: string;
  value?: string;
  footprint?: string;
}

const PREFIX = 'item factory: ';

function checkLibId(libId: string): void {
  if (typeof libId !== 'string' || !libId.includes(':') || libId.startsWith(':') || libId.endsWith(':')) {
    throw new Error(`${PREFIX}a symbol lib_id must look like "Library:Name", got "${String(libId)}"`);
  }
}

/** The schematic's cached copy of a library symbol under the identifier, merged in when missing. */
export function mergeLibSymbol(sch: KicadSch, lib: LibSymbol, libId: string): LibSymbol {
  checkLibId(libId);
  if (lib.extends !== undefined) {
    throw new Error(
      `${PREFIX}derived symbol "${lib.name}" (extends "${lib.extends}") is not supported yet \u2014 ` +
        'placing derived symbols is a P1 follow-up; flatten it in the library for now',
    );
  }
  const cached = sch.lib_symbols?.by_name(libId);
  if (cached) return cached;

  const w = new SexprWriter();
  writeLibSymbol(w, lib);
  const copy = new LibSymbol(w.text(), sch);
  copy.name = libId;

  // a new list: the cache stays as it was until the rebuilt one has been read
  const list = [...(sch.lib_symbols?.symbols ?? [])];
  const at = list.findIndex((s) => typeof s.name === 'string' && s.name > libId);
  if (at < 0) list.push(copy);
  else list.splice(at, 0, copy);

  const all = new SexprWriter();
  all.open('lib_symbols');
  for (const s of list) writeLibSymbol(all, s);
  all.close();
  sch.lib_symbols = new LibSymbols(all.text(), sch);

  const merged = sch.lib_symbols.by_name(libId);
  if (!merged) throw new Error(`${PREFIX}merging "${libId}" into the document symbol cache failed`);
  return merged;
}

/** The pins placed with a symbol: its own, then those of every unit in the normal body style. */
function placedPins(lib: LibSymbol): PinDefinition[] {
  const pins = [...lib.pins];
  for (const c of lib.children) if (c.style === 0 || c.style === 1) pins.push(...c.pins);
  return pins;
}

/**
 * A placed symbol of the library symbol at a position (schematic millimetres),
 * parented to the schematic; the caller adds it to the schematic.
 */
export function makeSchematicSymbol(
  sch: KicadSch,
  lib: LibSymbol,
  libId: string,
  position: { x: number; y: number },
  options: MakeSymbolOptions = {},
): SchematicSymbol {
  installEditItems();
  const { x, y } = position ?? { x: NaN, y: NaN };
  if (!Number.isFinite(x) || !Number.isFinite(y)) {
    throw new Error(`${PREFIX}symbol position must have finite coordinates, got (${String(x)}, ${String(y)})`);
  }
  const copy = mergeLibSymbol(sch, lib, libId);
  const count = Math.max(1, copy.unit_count);
  const unit = options.unit ?? 1;
  if (!Number.isInteger(unit) || unit < 1 || unit > count) {
    throw new Error(`${PREFIX}unit ${String(unit)} is out of range for "${libId}" (1..${count})`);
  }

  const w = new SexprWriter();
  w.open('symbol').stringPair('lib_id', libId);
  w.open('at').number(x).number(y).number(options.rotation ?? 0).close();
  if (options.mirror) {
    w.open('mirror');
    for (const axis of options.mirror.split(' ').filter(Boolean)) w.atom(axis);
    w.close();
  }
  w.integerPair('unit', unit);
  w.boolPair('exclude_from_sim', Boolean(copy.exclude_from_sim));
  w.boolPair('in_bom', copy.in_bom ?? true);
  w.boolPair('on_board', copy.on_board ?? true);
  w.boolPair('dnp', false);
  w.uuid(newUuid());

  for (const p of copy.properties.values()) {
    const name = p.name ?? '';
    if (name.startsWith('ki_')) continue;
    let text = p.text ?? '';
    if (name === 'Reference') text = options.reference ?? `${text || 'U'}?`;
    else if (name === 'Value') text = options.value ?? text;
    else if (name === 'Footprint') text = options.footprint ?? text;
    w.open('property');
    if (p.private) w.atom('private');
    w.string(name).string(text);
    // library y points up, sheet y down
    w.open('at').number(x + (p.at?.position.x ?? 0)).number(y - (p.at?.position.y ?? 0));
    w.number(p.at?.rotation ?? 0).close();
    if (propertyHidden(p)) w.boolPair('hide', true);
    if (p.effects_present) writeEffects(w, p.held_effects);
    else w.open('effects').open('font').open('size').number(1.27).number(1.27).close().close().close();
    w.close();
  }
  for (const pin of placedPins(copy)) w.open('pin').string(pin.number?.text ?? '').uuid(newUuid()).close();
  w.close();
  return new SchematicSymbol(w.text(), sch);
}

// Whole schematic and symbol library documents.

import {
  Arc,
  Bezier,
  Circle,
  Polyline,
  Rectangle,
  Text,
  TextBox,
  type KicadSch,
  type KicadSymbolLib,
  type LibSymbol,
} from '../../../canvas/kicad/schematic';
import { normalize } from '../normalize';
import { SexprWriter } from '../sexpr-writer';
import { SCH_OUTPUT_VERSION, SYM_OUTPUT_VERSION } from '../versions';
import { writePaper, writeTitleBlock } from './serializer-common';
import {
  writeBusAlias,
  writeBusEntry,
  writeImage,
  writeJunction,
  writeLabel,
  writeLine,
  writeNoConnect,
  writeRuleArea,
  writeSchText,
  writeSchTextBox,
  writeSheet,
  writeSymbol,
} from './serializer-items';
import { className, writeLibSymbol, writeShape } from './serializer-lib';

const NIL_UUID = '00000000-0000-0000-0000-000000000000';

interface Ranked {
  rank: number;
  uuid: string;
  emit: (w: SexprWriter) => void;
}

/** The sheet's items in KiCad's save order: by kind, then by uuid; equal keys keep document order. */
function rankedItems(sch: KicadSch): Ranked[] {
  const out: Ranked[] = [];
  const add = (rank: number, uuid: unknown, emit: (w: SexprWriter) => void): void => {
    out.push({ rank, uuid: typeof uuid === 'string' ? uuid : '', emit });
  };
  for (const d of sch.drawings) {
    if (d instanceof Polyline && d.pts.length === 2) add(6, d.uuid, (w) => writeLine(w, d, 'polyline'));
    else if (d instanceof Arc || d instanceof Circle || d instanceof Rectangle || d instanceof Bezier ||
      d instanceof Polyline) add(0, d.uuid, (w) => writeShape(w, d));
    else if (d instanceof TextBox) add(2, d.uuid, (w) => writeSchTextBox(w, d));
    else if (d instanceof Text) add(1, d.uuid, (w) => writeSchText(w, d));
    else throw new Error(`serializeSchematic: unsupported drawing ${className(d)}`);
  }
  for (const j of sch.junctions) add(3, j.uuid, (w) => writeJunction(w, j));
  for (const n of sch.no_connects) add(4, n.uuid, (w) => writeNoConnect(w, n));
  for (const b of sch.bus_entries) add(5, b.uuid, (w) => writeBusEntry(w, b));
  for (const x of sch.wires) add(6, x.uuid, (w) => writeLine(w, x, 'wire'));
  for (const x of sch.buses) add(6, x.uuid, (w) => writeLine(w, x, 'bus'));
  for (const i of sch.images) add(7, i.uuid, (w) => writeImage(w, i));
  for (const l of sch.net_labels) add(8, l.uuid, (w) => writeLabel(w, l, 'label'));
  for (const l of sch.global_labels) add(9, l.uuid, (w) => writeLabel(w, l, 'global_label'));
  for (const l of sch.hierarchical_labels) add(10, l.uuid, (w) => writeLabel(w, l, 'hierarchical_label'));
  for (const r of sch.rule_areas) add(11, r.polyline?.uuid, (w) => writeRuleArea(w, r));
  for (const l of sch.netclass_flags) add(12, l.uuid, (w) => writeLabel(w, l, 'netclass_flag'));
  for (const s of sch.symbols.values()) add(13, s.uuid, (w) => writeSymbol(w, s));
  for (const s of sch.sheets) add(14, s.uuid, (w) => writeSheet(w, s));
  return out.sort((a, b) => a.rank - b.rank || (a.uuid < b.uuid ? -1 : a.uuid > b.uuid ? 1 : 0));
}

/**
 * The library symbols' embedded files have no place in what is written here;
 * a document that holds any is refused rather than written without them.
 */
function refuseSymbolFiles(writer: string, symbols: readonly LibSymbol[]): void {
  for (const s of symbols) {
    if ([s, ...s.children].some((x) => x.embedded_files?.length)) {
      throw new Error(`${writer}: library symbol "${String(s.name ?? '')}" holds embedded files; embedded files of ` +
        'symbols are not supported yet');
    }
  }
}

export function serializeSchematic(sch: KicadSch): string {
  refuseSymbolFiles('serializeSchematic', sch.lib_symbols?.symbols ?? []);
  for (const f of sch.embedded_files ?? []) {
    if (f.data !== undefined) {
      throw new Error(`serializeSchematic: embedded file "${f.name ?? ''}" carries data; lossless embedded-file ` +
        'payloads are not supported yet');
    }
  }
  const w = new SexprWriter();
  w.open('kicad_sch').integerPair('version', SCH_OUTPUT_VERSION);
  w.stringPair('generator', sch.generator ?? 'eeschema');
  if (sch.generator_version !== undefined) w.stringPair('generator_version', sch.generator_version);
  w.uuid(typeof sch.uuid === 'string' ? sch.uuid : NIL_UUID);
  writePaper(w, sch.paper);
  writeTitleBlock(w, sch.title_block);
  w.open('lib_symbols');
  for (const s of sch.lib_symbols?.symbols ?? []) writeLibSymbol(w, s);
  w.close();
  // bus aliases are part of the sheet: KiCad keeps them right after the symbol cache
  for (const a of sch.bus_aliases ?? []) writeBusAlias(w, a);
  for (const item of rankedItems(sch)) item.emit(w);
  const sheets = sch.sheet_instances?.paths;
  if (sheets && sheets.size) {
    w.open('sheet_instances');
    for (const inst of sheets.values()) {
      w.open('path').string(inst.path ?? '/').stringPair('page', inst.page ?? '').close();
    }
    w.close();
  }
  if (sch.embedded_fonts !== undefined) w.boolPair('embedded_fonts', Boolean(sch.embedded_fonts));
  if (sch.embedded_files?.length) {
    w.open('embedded_files');
    for (const f of sch.embedded_files) {
      w.open('file').stringPair('name', f.name ?? '').open('type').atom(f.type || 'other').close();
      if (f.checksum !== undefined) w.stringPair('checksum', f.checksum);
      w.close();
    }
    w.close();
  }
  w.close();
  return normalize(w.text());
}

export function serializeSymbolLib(lib: KicadSymbolLib): string {
  refuseSymbolFiles('serializeSymbolLib', lib.symbols);
  const w = new SexprWriter();
  w.open('kicad_symbol_lib').integerPair('version', SYM_OUTPUT_VERSION);
  w.stringPair('generator', lib.generator ?? 'kicad_symbol_editor');
  if (lib.generator_version !== undefined) w.stringPair('generator_version', lib.generator_version);
  for (const s of lib.symbols) writeLibSymbol(w, s);
  w.close();
  return normalize(w.text());
}

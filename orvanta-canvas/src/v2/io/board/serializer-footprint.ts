// Footprints, inside a board or as a footprint file of a library.

import {
  Dimension,
  FpText,
  FpTextBox,
  type Footprint,
  type GraphicItem,
  type SymbolProperty,
} from '../../../canvas/kicad/board';
import type { SexprWriter } from '../sexpr-writer';
import { writeEffects } from '../sch/serializer-common';
import { className } from '../sch/serializer-lib';
import { PCB_OUTPUT_VERSION } from '../versions';
import {
  writeBoardText,
  writeDimension,
  writeGroup,
  writeLayer,
  writePad,
  writeShape,
  writeZone,
  type BoardCtx,
} from './serializer-items';

export type FootprintMode = 'board' | 'library';

/** The attribute words in KiCad's order. */
const ATTRS = [
  'smd',
  'through_hole',
  'board_only',
  'exclude_from_pos_files',
  'exclude_from_bom',
  'allow_missing_courtyard',
  'dnp',
  'allow_soldermask_bridges',
] as const;

function writeFieldProperty(w: SexprWriter, p: SymbolProperty): void {
  w.open('property').string(p.name).string(p.value ?? '');
  w.open('at').number(p.at?.position.x ?? 0).number(p.at?.position.y ?? 0).number(p.at?.rotation ?? 0).close();
  if (p.unlocked || p.at?.unlocked) w.boolPair('unlocked', true);
  writeLayer(w, p.layer || 'F.SilkS');
  // a legacy hide flag inside the effects is visibility all the same
  if (p.hide || p.effects?.hide) w.boolPair('hide', true);
  if (typeof p.uuid === 'string') w.uuid(p.uuid);
  writeEffects(w, p.effects);
  w.close();
}

const xyz = (w: SexprWriter, head: string, v: number[] | undefined, fallback: number): void => {
  w.open(head).open('xyz');
  for (let i = 0; i < 3; i++) w.number(v?.[i] ?? fallback);
  w.close().close();
};

export function writeFootprint(w: SexprWriter, fp: Footprint, ctx: BoardCtx, mode: FootprintMode): void {
  if (fp.embedded_files?.length) {
    throw new Error(`writeFootprint(${fp.library_link ?? ''}): embedded files are not supported yet`);
  }
  w.open('footprint').string(fp.library_link ?? '');
  if (mode === 'library') {
    w.integerPair('version', PCB_OUTPUT_VERSION);
    w.stringPair('generator', fp.generator ?? 'pcbnew');
    w.stringPair('generator_version', fp.generator_version ?? '10.0');
  }
  if (fp.locked) w.boolPair('locked', true);
  if (fp.placed) w.boolPair('placed', true);
  w.stringPair('layer', fp.layer ?? 'F.Cu');
  const uuid = fp.uuid ?? fp.tstamp;
  if (typeof uuid === 'string') w.uuid(uuid);
  if (mode === 'board' || fp.at) {
    w.open('at').number(fp.at?.position.x ?? 0).number(fp.at?.position.y ?? 0);
    if (fp.at?.rotation) w.number(fp.at.rotation);
    w.close();
  }
  if (fp.descr) w.stringPair('descr', fp.descr);
  if (fp.tags) w.stringPair('tags', fp.tags);
  const props = [...fp.properties.values()];
  for (const p of props) if (p.has_symbol_prop) writeFieldProperty(w, p);
  for (const p of props) {
    // the name as a string: a name with a space reads back the same, where an atom could not be written
    if (!p.has_symbol_prop) w.open('property').string(p.name).string(p.value ?? '').close();
  }
  if (fp.path) w.stringPair('path', fp.path);
  if (fp.sheetname) w.stringPair('sheetname', fp.sheetname);
  if (fp.sheetfile) w.stringPair('sheetfile', fp.sheetfile);
  if (fp.units?.length) {
    w.open('units');
    for (const u of fp.units) {
      w.open('unit').stringPair('name', u.name ?? '').open('pins');
      for (const pin of u.pins ?? []) w.string(pin);
      w.close().close();
    }
    w.close();
  }
  if (fp.solder_mask_margin !== undefined) w.numberPair('solder_mask_margin', fp.solder_mask_margin);
  if (fp.solder_paste_margin !== undefined) w.numberPair('solder_paste_margin', fp.solder_paste_margin);
  const ratio = fp.solder_paste_margin_ratio ?? fp.solder_paste_ratio;
  if (ratio !== undefined) w.numberPair('solder_paste_margin_ratio', ratio);
  if (fp.clearance !== undefined) w.numberPair('clearance', fp.clearance);
  if (fp.zone_connect !== undefined) w.integerPair('zone_connect', fp.zone_connect);
  const attr = fp.attr ?? {};
  const legacyVirtual = Boolean(attr['virtual']);
  const words = ATTRS.filter(
    (a) => attr[a] || (legacyVirtual && (a === 'board_only' || a === 'exclude_from_pos_files' || a === 'exclude_from_bom')),
  );
  if (words.length) {
    w.open('attr');
    for (const a of words) w.atom(a);
    w.close();
  }
  if (fp.private_layers?.length) {
    w.open('private_layers');
    for (const l of fp.private_layers) w.string(l);
    w.close();
  }
  w.boolPair('duplicate_pad_numbers_are_jumpers', Boolean(fp.duplicate_pad_numbers_are_jumpers));
  if (fp.net_tie_pad_groups) {
    w.open('net_tie_pad_groups');
    for (const g of fp.net_tie_pad_groups) w.string(g);
    w.close();
  }
  for (const d of fp.drawings) {
    if (d instanceof FpText) writeBoardText(w, d, 'fp');
    else if (d instanceof Dimension) writeDimension(w, d);
    else if (d instanceof FpTextBox) {
      throw new Error(`writeFootprint(${fp.library_link ?? ''}): unsupported drawing ${className(d)}`);
    } else writeShape(w, d as GraphicItem, 'fp', ctx);
  }
  for (const pt of fp.points ?? []) {
    w.open('point');
    w.open('at').number(pt.at?.position.x ?? 0).number(pt.at?.position.y ?? 0).close();
    w.numberPair('size', pt.size ?? 0);
    writeLayer(w, pt.layer);
    if (typeof pt.uuid === 'string') w.uuid(pt.uuid);
    w.close();
  }
  for (const p of fp.pads) writePad(w, p, ctx);
  for (const z of fp.zones) writeZone(w, z, ctx);
  for (const g of fp.groups ?? []) writeGroup(w, g);
  w.boolPair('embedded_fonts', Boolean(fp.embedded_fonts));
  for (const m of fp.models) {
    if (!m.filename) continue;
    w.open('model').string(m.filename);
    if (m.hide) w.boolPair('hide', true);
    if (m.opacity !== undefined && m.opacity !== 1) {
      if (!Number.isFinite(m.opacity)) w.number(m.opacity); // the writer names the fault
      w.open('opacity').atom(m.opacity.toFixed(4)).close();
    }
    xyz(w, 'offset', m.offset?.xyz, 0);
    xyz(w, 'scale', m.scale?.xyz, 1);
    xyz(w, 'rotate', m.rotate?.xyz, 0);
    w.close();
  }
  w.close();
}

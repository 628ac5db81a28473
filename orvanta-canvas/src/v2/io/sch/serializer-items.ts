// The items of a schematic sheet.

import type {
  Bus,
  BusAlias,
  BusEntry,
  DirectiveLabel,
  GlobalLabel,
  HierarchicalLabel,
  Image,
  Junction,
  NetLabel,
  NoConnect,
  Polyline,
  RuleArea,
  SchematicSheet,
  SchematicSymbol,
  Text,
  TextBox,
  Wire,
} from '../../../canvas/kicad/schematic';
import type { SexprWriter } from '../sexpr-writer';
import { freeText, writeAt, writeColor, writeEffects, writeFill, writeProperty, writeStroke, writeXY } from './serializer-common';
import { writePts, writeShape } from './serializer-lib';

const IMAGE_CHUNK = 76;

const uuidOf = (w: SexprWriter, uuid: unknown): void => {
  if (typeof uuid === 'string') w.uuid(uuid);
};

const textOf = (t: unknown): string => (typeof t === 'string' ? t : String(t ?? ''));

export function writeJunction(w: SexprWriter, j: Junction): void {
  w.open('junction');
  writeAt(w, j.at);
  w.numberPair('diameter', j.diameter ?? 0);
  writeColor(w, j.color);
  uuidOf(w, j.uuid);
  w.close();
}

export function writeNoConnect(w: SexprWriter, n: NoConnect): void {
  w.open('no_connect');
  writeAt(w, n.at);
  uuidOf(w, n.uuid);
  w.close();
}

export function writeBusEntry(w: SexprWriter, b: BusEntry): void {
  w.open('bus_entry');
  writeAt(w, b.at);
  writeXY(w, 'size', b.size);
  writeStroke(w, b.stroke);
  uuidOf(w, b.uuid);
  w.close();
}

export function writeLine(w: SexprWriter, line: Wire | Bus | Polyline, token: 'wire' | 'bus' | 'polyline'): void {
  w.open(token);
  writePts(w, line.pts);
  writeStroke(w, line.stroke);
  uuidOf(w, line.uuid);
  w.close();
}

export function writeBusAlias(w: SexprWriter, a: BusAlias): void {
  w.open('bus_alias').string(textOf(a.name)).open('members');
  for (const m of a.members ?? []) w.string(textOf(m));
  w.close().close();
}

export function writeSchText(w: SexprWriter, t: Text): void {
  w.open('text').string(freeText(t.text));
  w.boolPair('exclude_from_sim', Boolean(t.exclude_from_sim));
  writeAt(w, t.at, true);
  writeEffects(w, t.effects, Boolean(t.effects?.hide));
  uuidOf(w, t.uuid);
  w.close();
}

export function writeSchTextBox(w: SexprWriter, t: TextBox): void {
  w.open('text_box').string(textOf(t.text));
  w.boolPair('exclude_from_sim', Boolean(t.exclude_from_sim));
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
  uuidOf(w, t.uuid);
  w.close();
}

export type LabelToken = 'label' | 'global_label' | 'hierarchical_label' | 'netclass_flag';

export function writeLabel(
  w: SexprWriter,
  l: NetLabel | GlobalLabel | HierarchicalLabel | DirectiveLabel,
  token: LabelToken,
): void {
  w.open(token).string(textOf(l.text));
  if (token === 'netclass_flag') w.numberPair('length', (l as DirectiveLabel).length ?? 0);
  if (token !== 'label') w.open('shape').atom((l as GlobalLabel).shape || 'input').close();
  writeAt(w, l.at, true);
  const props = l.properties ?? [];
  // kept for a label without fields too: the flag is the document's, not ours to drop
  if (l.fields_autoplaced) w.boolPair('fields_autoplaced', true);
  writeEffects(w, l.effects);
  uuidOf(w, l.uuid);
  for (const p of props) writeProperty(w, p, 'schematic');
  w.close();
}

export function writeRuleArea(w: SexprWriter, r: RuleArea): void {
  if (!r.polyline) throw new Error('writeRuleArea: rule_area without a polyline shape');
  w.open('rule_area');
  w.boolPair('exclude_from_sim', r.exclude_from_sim ?? false);
  w.boolPair('in_bom', r.in_bom ?? true);
  w.boolPair('on_board', r.on_board ?? true);
  w.boolPair('dnp', r.dnp ?? false);
  writeShape(w, r.polyline);
  w.close();
}

export function writeImage(w: SexprWriter, img: Image): void {
  w.open('image');
  writeAt(w, img.at);
  if (img.scale !== undefined && img.scale !== 1) w.numberPair('scale', img.scale);
  uuidOf(w, img.uuid);
  w.open('data');
  const data = img.data ?? '';
  for (let i = 0; i < data.length; i += IMAGE_CHUNK) w.string(data.slice(i, i + IMAGE_CHUNK));
  w.close();
  w.close();
}

interface InstanceRecord {
  path?: string;
  project?: string;
}

/** (instances (project "P" (path "PATH" ...) ...) ...), projects in order of first appearance. */
function writeInstances<I extends InstanceRecord>(
  w: SexprWriter,
  instances: Map<unknown, I> | undefined,
  body: (inst: I) => void,
  keep: (inst: I) => boolean = () => true,
): void {
  const groups = new Map<string, I[]>();
  for (const inst of instances?.values() ?? []) {
    if (!keep(inst)) continue;
    const project = inst.project ?? '';
    const list = groups.get(project);
    if (list) list.push(inst);
    else groups.set(project, [inst]);
  }
  if (groups.size === 0) return;
  w.open('instances');
  for (const [project, list] of groups) {
    w.open('project').string(project);
    for (const inst of list) {
      w.open('path').string(inst.path ?? '');
      body(inst);
      w.close();
    }
    w.close();
  }
  w.close();
}

export function writeSymbol(w: SexprWriter, s: SchematicSymbol): void {
  if (typeof s.uuid !== 'string') {
    throw new Error(`serialize: SchematicSymbol "${s.lib_id ?? '?'}" has no uuid`);
  }
  w.open('symbol');
  if (s.lib_name !== undefined) w.stringPair('lib_name', s.lib_name);
  w.stringPair('lib_id', s.lib_id ?? '');
  writeAt(w, s.at, true);
  if (s.mirror) {
    w.open('mirror');
    for (const axis of String(s.mirror).split(' ').filter(Boolean)) w.atom(axis);
    w.close();
  }
  w.integerPair('unit', s.unit ?? 1);
  w.integerPair('body_style', s.body_style ?? s.convert ?? 1);
  w.boolPair('exclude_from_sim', s.exclude_from_sim ?? false);
  w.boolPair('in_bom', s.in_bom ?? true);
  w.boolPair('on_board', s.on_board ?? true);
  w.boolPair('in_pos_files', s.in_pos_files ?? true);
  w.boolPair('dnp', s.dnp ?? false);
  if (s.fields_autoplaced) w.boolPair('fields_autoplaced', true);
  w.uuid(s.uuid);
  for (const p of s.properties.values()) writeProperty(w, p, 'schematic');
  for (const pin of s.pins) {
    w.open('pin').string(pin.number ?? '');
    uuidOf(w, pin.uuid);
    if (pin.alternate) w.stringPair('alternate', pin.alternate);
    w.close();
  }
  writeInstances(w, s.instances, (inst) => {
    w.stringPair('reference', typeof inst.reference === 'string' ? inst.reference : '');
    w.integerPair('unit', typeof inst.unit === 'number' ? inst.unit : 1);
  });
  w.close();
}

export function writeSheet(w: SexprWriter, sheet: SchematicSheet): void {
  w.open('sheet');
  writeAt(w, sheet.at);
  writeXY(w, 'size', sheet.size);
  w.boolPair('exclude_from_sim', sheet.exclude_from_sim ?? false);
  w.boolPair('in_bom', sheet.in_bom ?? true);
  w.boolPair('on_board', sheet.on_board ?? true);
  w.boolPair('dnp', sheet.dnp ?? false);
  if (sheet.fields_autoplaced) w.boolPair('fields_autoplaced', true);
  writeStroke(w, sheet.stroke);
  w.open('fill');
  writeColor(w, sheet.fill?.color);
  w.close();
  uuidOf(w, sheet.uuid);
  for (const p of sheet.properties.values()) writeProperty(w, p, 'schematic');
  for (const pin of sheet.pins) {
    w.open('pin').string(pin.name ?? '').atom(pin.shape || 'passive');
    writeAt(w, pin.at, true);
    uuidOf(w, pin.uuid);
    writeEffects(w, pin.effects);
    w.close();
  }
  writeInstances(
    w,
    sheet.instances,
    (inst) => w.stringPair('page', typeof inst.page === 'string' ? inst.page : ''),
    (inst) => Boolean(inst.path),
  );
  w.close();
}

// From the KiCad text of one part to the small document the part preview draws: a footprint is wrapped
// into a two-layer board at the origin, a library symbol is placed on an empty A4 schematic.

import { Vec2 } from '../../canvas/base/math';
import {
  FpArc, FpCircle, FpLine, FpPoly, FpRect, FpText, type Footprint, type KicadPCB,
} from '../../canvas/kicad/board';
import type { KicadSch, KicadSymbolLib, LibSymbol } from '../../canvas/kicad/schematic';
import { ioFor } from '../io/registry';
import { makeSchematicSymbol } from '../tools/sch/item-factory';

export type PartPreviewKind = 'sym' | 'fp';
export type PartPreviewDoc = { kind: 'board'; doc: KicadPCB } | { kind: 'sch'; doc: KicadSch };

export const REFRESH_DELAY_MS = 30;
export const PREVIEW_BOARD_VERSION = 20241229;
export const PREVIEW_SYMBOL_LIB = 'Preview';
/** The 1.27 mm grid point nearest the centre of a landscape A4 sheet. */
export const PREVIEW_SYMBOL_AT = new Vec2(148.59, 104.14);

/** The physical layers of a preview board: KiCad 9 ordinals, names, types and user names. */
const BOARD_LAYERS: readonly (readonly [number, string, string, string?])[] = [
  [0, 'F.Cu', 'signal'],
  [2, 'B.Cu', 'signal'],
  [9, 'F.Adhes', 'user', 'F.Adhesive'],
  [11, 'B.Adhes', 'user', 'B.Adhesive'],
  [13, 'F.Paste', 'user'],
  [15, 'B.Paste', 'user'],
  [5, 'F.SilkS', 'user', 'F.Silkscreen'],
  [7, 'B.SilkS', 'user', 'B.Silkscreen'],
  [1, 'F.Mask', 'user'],
  [3, 'B.Mask', 'user'],
  [17, 'Dwgs.User', 'user', 'User.Drawings'],
  [19, 'Cmts.User', 'user', 'User.Comments'],
  [21, 'Eco1.User', 'user', 'User.Eco1'],
  [23, 'Eco2.User', 'user', 'User.Eco2'],
  [25, 'Edge.Cuts', 'user'],
  [27, 'Margin', 'user'],
  [31, 'F.CrtYd', 'user', 'F.Courtyard'],
  [29, 'B.CrtYd', 'user', 'B.Courtyard'],
  [35, 'F.Fab', 'user'],
  [33, 'B.Fab', 'user'],
];

/** KiCad's Appearance-panel order of the layers, both faces. */
export const LAYER_UI_ORDER: readonly string[] = BOARD_LAYERS.map(([, name]) => name);

export const LAYER_LABELS: Readonly<Record<string, string>> = Object.fromEntries(
  BOARD_LAYERS.filter(([, , , user]) => user).map(([, name, , user]) => [name, user!]),
);

const SCHEMATIC_SHELL =
  '(kicad_sch (version 20231120) (generator "orvanta-preview") ' +
  '(uuid "9e9ce2a0-7d0e-4d6b-8e7e-000000000000") (paper "A4"))';

const NOT_A_FOOTPRINT =
  'preview wrapper: the text does not start with a (footprint …) form — not a .kicad_mod document';
const NO_PLACEABLE = 'part preview: the symbol library contains no placeable (non-derived) symbol';

/** The opening of a footprint form up to and including its library link. */
const FOOTPRINT_HEAD = /^\(\s*footprint\s+(?:"(?:[^"\\]|\\.)*"|[^\s()"]+)/;

/** The board text around one footprint; a footprint without a placement is put at the origin. */
export function wrapFootprintAsBoard(modText: string): string {
  const fp = ioFor('kicad_mod').parse(modText, 'preview.kicad_mod') as Footprint;
  let text = modText.trim();
  if (!fp.at) {
    const head = FOOTPRINT_HEAD.exec(text);
    if (!head) throw new Error(NOT_A_FOOTPRINT);
    text = `${head[0]} (at 0 0)${text.slice(head[0].length)}`;
  }
  const q = (s: string) => `"${s}"`;
  const layers = BOARD_LAYERS.map(
    ([n, name, type, user]) => `    (${n} ${q(name)} ${type}${user ? ` ${q(user)}` : ''})`,
  );
  return [
    '(kicad_pcb',
    `  (version ${PREVIEW_BOARD_VERSION})`,
    '  (generator "orvanta-preview")',
    '  (general (thickness 1.6))',
    '  (paper "A4")',
    '  (layers',
    ...layers,
    '  )',
    '  (net 0 "")',
    text,
    ')\n',
  ].join('\n');
}

export function buildFootprintPreviewBoard(modText: string): KicadPCB {
  return ioFor('kicad_pcb').parse(wrapFootprintAsBoard(modText), 'preview.kicad_pcb') as KicadPCB;
}

/** An A4 schematic holding one unit of a library symbol, placed near the sheet's centre. */
export function buildSymbolPreviewSchematic(symbol: LibSymbol, unit = 1): KicadSch {
  const sch = ioFor('kicad_sch').parse(SCHEMATIC_SHELL, 'preview.kicad_sch') as KicadSch;
  const name = symbol.name ?? '';
  const libId = name.includes(':') ? name : `${PREVIEW_SYMBOL_LIB}:${name}`;
  const placed = makeSchematicSymbol(sch, symbol, libId, PREVIEW_SYMBOL_AT, { unit, rotation: 0 });
  sch.symbols.set(placed.uuid, placed);
  return sch;
}

export function buildPartPreviewDoc(kind: PartPreviewKind, text: string): PartPreviewDoc {
  if (kind === 'fp') return { kind: 'board', doc: buildFootprintPreviewBoard(text) };
  const lib = ioFor('kicad_sym').parse(text, 'preview.kicad_sym') as KicadSymbolLib;
  const symbol = lib.symbols.find((s) => !s.extends);
  if (!symbol) throw new Error(NO_PLACEABLE);
  return { kind: 'sch', doc: buildSymbolPreviewSchematic(symbol) };
}

/** The footprint layers the board's footprints draw on, in the panel's order, unknown ones last. */
export function usedBoardLayers(board: KicadPCB): string[] {
  const seen = new Set<string>();
  const add = (l: unknown) => {
    if (typeof l === 'string') seen.add(l);
  };
  for (const fp of board.footprints) {
    for (const pad of fp.pads) {
      for (const l of pad.layers ?? []) {
        if (l.startsWith('*.')) {
          add(`F.${l.slice(2)}`);
          add(`B.${l.slice(2)}`);
        } else add(l);
      }
    }
    for (const d of fp.drawings) {
      const drawn = d instanceof FpLine || d instanceof FpCircle || d instanceof FpArc || d instanceof FpPoly ||
        d instanceof FpRect || d instanceof FpText;
      if (!drawn || ('hide' in d && d.hide)) continue;
      // a text names its layer in a (layer "NAME" knockout) form of its own
      add(typeof d.layer === 'object' ? d.layer?.name : d.layer);
    }
    for (const p of fp.properties.values()) {
      if (p.hide || p.effects?.hide) continue;
      add(p.layer);
    }
  }
  const known = LAYER_UI_ORDER.filter((l) => seen.has(l));
  const rest = [...seen].filter((l) => !LAYER_UI_ORDER.includes(l));
  return [...known, ...rest];
}

export function partLayerLabel(layer: string): string {
  return LAYER_LABELS[layer] ?? layer;
}

// Whole board documents and footprint files.

import {
  ArcSegment,
  Dimension,
  GrArc,
  GrCircle,
  GrLine,
  GrPoly,
  GrRect,
  GrText,
  LineSegment,
  Via,
  type Footprint,
  type KicadPCB,
  type PCBPlotParams,
  type Setup,
} from '../../../canvas/kicad/board';
import { normalize } from '../normalize';
import { SexprWriter } from '../sexpr-writer';
import { writePaper, writeTitleBlock } from '../sch/serializer-common';
import { className } from '../sch/serializer-lib';
import { PCB_OUTPUT_VERSION } from '../versions';
import { writeFootprint } from './serializer-footprint';
import {
  makeBoardCtx,
  writeArcSegment,
  writeBoardText,
  writeDimension,
  writeGroup,
  writeOptBoolPair,
  writeSegment,
  writeShape,
  writeVia,
  writeZone,
  type BoardCtx,
} from './serializer-items';

type PlotKind = 'atom' | 'bool' | 'int' | 'number' | 'string';

/** Plot parameters in KiCad's order with their kinds and defaults. */
const PLOT_PARAMS: readonly [string, PlotKind, unknown][] = [
  ['layerselection', 'atom', '0x00000000_00000000_00000030_80000001'],
  ['plot_on_all_layers_selection', 'atom', '0x00000000_00000000_00000000_00000000'],
  ['disableapertmacros', 'bool', false],
  ['usegerberextensions', 'bool', false],
  ['usegerberattributes', 'bool', true],
  ['usegerberadvancedattributes', 'bool', true],
  ['creategerberjobfile', 'bool', true],
  ['gerberprecision', 'int', undefined],
  ['dashed_line_dash_ratio', 'number', 12],
  ['dashed_line_gap_ratio', 'number', 3],
  ['svgprecision', 'int', 4],
  ['plotframeref', 'bool', false],
  ['mode', 'int', 1],
  ['useauxorigin', 'bool', false],
  ['pdf_front_fp_property_popups', 'bool', true],
  ['pdf_back_fp_property_popups', 'bool', true],
  ['pdf_metadata', 'bool', true],
  ['pdf_single_document', 'bool', false],
  ['dxfpolygonmode', 'bool', true],
  ['dxfimperialunits', 'bool', true],
  ['dxfusepcbnewfont', 'bool', true],
  ['psnegative', 'bool', false],
  ['psa4output', 'bool', false],
  ['plot_black_and_white', 'bool', true],
  ['sketchpadsonfab', 'bool', false],
  ['plotpadnumbers', 'bool', false],
  ['hidednponfab', 'bool', false],
  ['sketchdnponfab', 'bool', true],
  ['crossoutdnponfab', 'bool', true],
  ['subtractmaskfromsilk', 'bool', false],
  ['outputformat', 'int', 1],
  ['mirror', 'bool', false],
  ['drillshape', 'int', 0],
  ['scaleselection', 'int', 1],
  ['outputdirectory', 'string', ''],
];

function writePlotParams(w: SexprWriter, pp: PCBPlotParams | undefined): void {
  w.open('pcbplotparams');
  for (const [key, kind, fallback] of PLOT_PARAMS) {
    const v = pp?.[key] ?? fallback;
    if (kind === 'int' && key === 'gerberprecision') {
      if (typeof v === 'number' && v !== 6) w.integerPair(key, v);
      continue;
    }
    w.open(key);
    if (kind === 'atom') w.atom(typeof v === 'number' ? `0x${v.toString(16)}` : String(v));
    else if (kind === 'bool') w.atom(v ? 'yes' : 'no');
    else if (kind === 'int') w.integer(v as number);
    else if (kind === 'number') w.number(v as number);
    else w.string(String(v ?? ''));
    w.close();
  }
  w.close();
}

function writeSetup(w: SexprWriter, s: Setup | undefined): void {
  w.open('setup');
  const st = s?.stackup;
  if (st) {
    w.open('stackup');
    for (const l of st.layers) {
      w.open('layer').string(l.name ?? '').stringPair('type', l.type ?? '');
      if (l.color !== undefined) w.stringPair('color', l.color);
      if (l.thickness !== undefined) w.numberPair('thickness', l.thickness);
      if (l.material !== undefined) w.stringPair('material', l.material);
      if (l.epsilon_r !== undefined) w.numberPair('epsilon_r', l.epsilon_r);
      if (l.loss_tangent !== undefined) w.numberPair('loss_tangent', l.loss_tangent);
      for (const sub of l.sublayers ?? []) {
        // further sheets of a dielectric, each after the word addsublayer
        w.atom('addsublayer');
        if (sub.color !== undefined) w.stringPair('color', sub.color);
        if (sub.thickness !== undefined) w.numberPair('thickness', sub.thickness);
        if (sub.material !== undefined) w.stringPair('material', sub.material);
        if (sub.epsilon_r !== undefined) w.numberPair('epsilon_r', sub.epsilon_r);
        if (sub.loss_tangent !== undefined) w.numberPair('loss_tangent', sub.loss_tangent);
      }
      w.close();
    }
    if (st.copper_finish !== undefined) w.stringPair('copper_finish', st.copper_finish);
    w.boolPair('dielectric_constraints', Boolean(st.dielectric_constraints));
    if (st.edge_connector !== undefined) w.open('edge_connector').atom(st.edge_connector).close();
    if (st.castellated_pads) w.boolPair('castellated_pads', true);
    if (st.edge_plating) w.boolPair('edge_plating', true);
    w.close();
  }
  w.numberPair('pad_to_mask_clearance', s?.pad_to_mask_clearance ?? 0);
  if (s?.solder_mask_min_width) w.numberPair('solder_mask_min_width', s.solder_mask_min_width);
  if (s?.pad_to_paste_clearance) w.numberPair('pad_to_paste_clearance', s.pad_to_paste_clearance);
  if (s?.pad_to_paste_clearance_ratio) w.numberPair('pad_to_paste_clearance_ratio', s.pad_to_paste_clearance_ratio);
  w.boolPair('allow_soldermask_bridges_in_footprints', Boolean(s?.allow_soldermask_bridges_in_footprints));
  writeOptBoolPair(w, 'tenting', s?.tenting ?? Object.assign(Object.create(null), { front: true, back: true }));
  writeOptBoolPair(w, 'covering', s?.covering ?? Object.assign(Object.create(null), { front: false, back: false }));
  writeOptBoolPair(w, 'plugging', s?.plugging ?? Object.assign(Object.create(null), { front: false, back: false }));
  w.boolPair('capping', Boolean(s?.capping));
  w.boolPair('filling', Boolean(s?.filling));
  const origin = (key: 'aux_axis_origin' | 'grid_origin'): void => {
    const p = s?.[key];
    if (p && (p.x !== 0 || p.y !== 0)) w.open(key).number(p.x).number(p.y).close();
  };
  origin('aux_axis_origin');
  origin('grid_origin');
  writePlotParams(w, s?.pcbplotparams);
  w.close();
}

/** The board's tracks in save order: its document order first, then any segment or via not in it. */
function tracksInSaveOrder(pcb: KicadPCB): (LineSegment | ArcSegment | Via)[] {
  const live = new Set<unknown>([...pcb.segments, ...pcb.vias]);
  const out = pcb.tracks.filter((t) => live.has(t));
  const listed = new Set<unknown>(out);
  for (const t of [...pcb.segments, ...pcb.vias]) if (!listed.has(t)) out.push(t);
  return out;
}

function writeBoardDrawing(w: SexprWriter, d: unknown): void {
  if (d instanceof Dimension) writeDimension(w, d);
  else if (d instanceof GrText) writeBoardText(w, d, 'gr');
  else if (d instanceof GrLine || d instanceof GrCircle || d instanceof GrArc || d instanceof GrPoly ||
    d instanceof GrRect) writeShape(w, d, 'gr');
  else throw new Error(`serializeBoard: unsupported drawing ${className(d)}`);
}

export function serializeBoard(pcb: KicadPCB): string {
  if (pcb.embedded_files?.length) throw new Error('serializeBoard: embedded files are not supported yet');
  // the router's generated objects are not written; refused rather than lost
  if (pcb.generated?.length) {
    throw new Error('serializeBoard: generated objects (such as tuning patterns) are not supported yet');
  }
  const ctx: BoardCtx = makeBoardCtx(pcb);
  const w = new SexprWriter();
  w.open('kicad_pcb').integerPair('version', PCB_OUTPUT_VERSION);
  w.stringPair('generator', pcb.generator ?? 'pcbnew');
  w.stringPair('generator_version', pcb.generator_version ?? '10.0');
  w.open('general').numberPair('thickness', pcb.general?.thickness ?? 1.6);
  w.boolPair('legacy_teardrops', Boolean(pcb.general?.legacy_teardrops)).close();
  writePaper(w, pcb.paper);
  writeTitleBlock(w, pcb.title_block);
  w.open('layers');
  for (const l of pcb.layers) {
    w.open(String(l.ordinal ?? 0)).string(l.canonical_name ?? '').atom(l.type || 'user');
    if (l.user_name !== undefined) w.string(l.user_name);
    w.close();
  }
  w.close();
  writeSetup(w, pcb.setup);
  for (const p of pcb.properties.values()) w.open('property').string(p.name ?? '').string(p.value ?? '').close();
  for (const fp of pcb.footprints) writeFootprint(w, fp, ctx, 'board');
  for (const d of pcb.drawings) writeBoardDrawing(w, d);
  for (const t of tracksInSaveOrder(pcb)) {
    if (t instanceof Via) writeVia(w, t, ctx);
    else if (t instanceof ArcSegment) writeArcSegment(w, t, ctx);
    else writeSegment(w, t, ctx);
  }
  for (const z of pcb.zones) writeZone(w, z, ctx);
  for (const g of pcb.groups) writeGroup(w, g);
  w.boolPair('embedded_fonts', Boolean(pcb.embedded_fonts));
  w.close();
  return normalize(w.text());
}

/** A ".kicad_mod" text. */
export function serializeFootprintFile(fp: Footprint): string {
  const w = new SexprWriter();
  writeFootprint(w, fp, makeBoardCtx(fp.parent), 'library');
  return normalize(w.text());
}

// The items of boards and footprints: shapes, texts, pads, tracks, vias,
// dimensions, zones and groups.

import type { Vec2 } from '../../../canvas/base/math/vec2';
import {
  Dimension,
  FpArc,
  FpCircle,
  FpLine,
  FpPoly,
  FpRect,
  GrArc,
  GrCircle,
  GrLine,
  GrPoly,
  GrRect,
  PolyArc,
  type ArcSegment,
  type Group,
  type KicadPCB,
  type LineSegment,
  type NetRef,
  type OptBoolPair,
  type Pad,
  type Teardrops,
  type Text,
  type Via,
  type Zone,
  type GraphicItem,
} from '../../../canvas/kicad/board';
import type { SexprWriter } from '../sexpr-writer';
import { writeEffects, writeXY } from '../sch/serializer-common';
import { className } from '../sch/serializer-lib';

/** Net names for the items of one board (or of none). */
export interface BoardCtx {
  netName(net: NetRef | undefined): string;
}

export function makeBoardCtx(pcb?: KicadPCB): BoardCtx {
  return {
    netName(net) {
      if (typeof net === 'string') return net;
      if (typeof net === 'number') return pcb?.get_netname_by_number(net) ?? '';
      return '';
    },
  };
}

const uuidOf = (w: SexprWriter, item: { uuid?: string; tstamp?: string }): void => {
  const u = item.uuid ?? item.tstamp;
  if (typeof u === 'string') w.uuid(u);
};

const FILLED = new Set(['solid', 'yes']);
const HATCHES = new Set(['hatch', 'reverse_hatch', 'cross_hatch']);

export function writeLayer(w: SexprWriter, name: string | undefined, knockout = false): void {
  w.open('layer').string(name ?? '');
  if (knockout) w.atom('knockout');
  w.close();
}

export function writePolyPts(w: SexprWriter, pts: readonly (Vec2 | PolyArc)[] | undefined): void {
  w.open('pts');
  for (const p of pts ?? []) {
    if (p instanceof PolyArc) {
      w.open('arc');
      writeXY(w, 'start', p.start);
      writeXY(w, 'mid', p.mid);
      writeXY(w, 'end', p.end);
      w.close();
    } else {
      writeXY(w, 'xy', p);
    }
  }
  w.close();
}

const side = (v: boolean | undefined): string => (v === undefined ? 'none' : v ? 'yes' : 'no');

export function writeOptBoolPair(w: SexprWriter, name: string, pair: OptBoolPair | undefined): void {
  w.open(name).open('front').atom(side(pair?.front)).close().open('back').atom(side(pair?.back)).close().close();
}

export function writeTeardrops(w: SexprWriter, t: Teardrops): void {
  w.open('teardrops');
  w.numberPair('best_length_ratio', t.best_length_ratio ?? 0.5);
  w.numberPair('max_length', t.max_length ?? 1);
  w.numberPair('best_width_ratio', t.best_width_ratio ?? 1);
  w.numberPair('max_width', t.max_width ?? 2);
  w.boolPair('curved_edges', Boolean(t.curved_edges));
  w.numberPair('filter_ratio', t.filter_ratio ?? 0.9);
  w.boolPair('enabled', Boolean(t.enabled));
  w.boolPair('allow_two_segments', Boolean(t.allow_two_segments));
  w.boolPair('prefer_zone_connections', Boolean(t.prefer_zone_connections));
  w.close();
}

/** Lines, rectangles, circles, arcs and polygons; `prefix` is gr on boards and fp in footprints. */
export function writeShape(w: SexprWriter, s: GraphicItem, prefix: 'gr' | 'fp', ctx?: BoardCtx): void {
  let filled = false;
  if (s instanceof GrLine || s instanceof FpLine) {
    w.open(`${prefix}_line`);
    writeXY(w, 'start', s.start);
    writeXY(w, 'end', s.end);
  } else if (s instanceof GrRect || s instanceof FpRect) {
    w.open(`${prefix}_rect`);
    writeXY(w, 'start', s.start);
    writeXY(w, 'end', s.end);
    filled = true;
  } else if (s instanceof GrCircle || s instanceof FpCircle) {
    w.open(`${prefix}_circle`);
    writeXY(w, 'center', s.center);
    writeXY(w, 'end', s.end);
    filled = true;
  } else if (s instanceof GrArc || s instanceof FpArc) {
    w.open(`${prefix}_arc`);
    writeXY(w, 'start', s.start);
    writeXY(w, 'mid', s.mid);
    writeXY(w, 'end', s.end);
  } else if (s instanceof GrPoly || s instanceof FpPoly) {
    w.open(`${prefix}_poly`);
    writePolyPts(w, s.pts);
    filled = true;
  } else {
    throw new Error(`writeShape: unsupported shape ${className(s)}`);
  }
  w.open('stroke').numberPair('width', s.stroke?.width || s.width || 0);
  w.open('type').atom(s.stroke?.type || 'solid').close().close();
  if (filled) {
    const f = (s as { fill?: string }).fill;
    w.open('fill').atom(f && FILLED.has(f) ? 'yes' : f && HATCHES.has(f) ? f : 'no').close();
  }
  if (s.locked) w.boolPair('locked', true);
  writeLayer(w, s.layer);
  if (s.solder_mask_margin !== undefined) w.numberPair('solder_mask_margin', s.solder_mask_margin);
  const net = (ctx ?? makeBoardCtx()).netName(s.net);
  if (net) w.stringPair('net', net);
  uuidOf(w, s);
  w.close();
}

export function writeBoardText(w: SexprWriter, t: Text, prefix: 'gr' | 'fp'): void {
  w.open(`${prefix}_text`);
  if (prefix === 'fp') w.atom((t as { type?: string }).type || 'user');
  w.string(typeof t.text === 'string' ? t.text : '');
  if (t.locked) w.boolPair('locked', true);
  w.open('at').number(t.at?.position.x ?? 0).number(t.at?.position.y ?? 0).number(t.at?.rotation ?? 0).close();
  if (t.unlocked || t.at?.unlocked) w.boolPair('unlocked', true);
  writeLayer(w, t.layer?.name ?? 'F.SilkS', Boolean(t.layer?.knockout));
  // a legacy hide flag inside the effects is visibility all the same
  if (t.hide || t.effects?.hide) w.boolPair('hide', true);
  uuidOf(w, t);
  writeEffects(w, t.effects);
  w.close();
}

export function writeSegment(w: SexprWriter, s: LineSegment, ctx: BoardCtx): void {
  w.open('segment');
  writeXY(w, 'start', s.start);
  writeXY(w, 'end', s.end);
  writeTrackTail(w, s, ctx);
}

export function writeArcSegment(w: SexprWriter, s: ArcSegment, ctx: BoardCtx): void {
  w.open('arc');
  writeXY(w, 'start', s.start);
  writeXY(w, 'mid', s.mid);
  writeXY(w, 'end', s.end);
  writeTrackTail(w, s, ctx);
}

function writeTrackTail(w: SexprWriter, s: LineSegment | ArcSegment, ctx: BoardCtx): void {
  w.numberPair('width', s.width ?? 0);
  if (s.locked) w.boolPair('locked', true);
  writeLayer(w, s.layer);
  if (s.solder_mask_margin !== undefined) w.numberPair('solder_mask_margin', s.solder_mask_margin);
  w.stringPair('net', ctx.netName(s.net));
  uuidOf(w, s);
  w.close();
}

export function writeVia(w: SexprWriter, v: Via, ctx: BoardCtx): void {
  w.open('via');
  if (v.type && v.type !== 'through-hole') w.atom(v.type);
  writeXY(w, 'at', v.at?.position);
  w.numberPair('size', v.size ?? 0);
  w.numberPair('drill', v.drill ?? 0);
  w.open('layers');
  for (const l of v.layers ?? []) w.string(l);
  w.close();
  if (v.start_end_only) w.boolPair('start_end_only', true);
  else if (v.remove_unused_layers) {
    w.boolPair('remove_unused_layers', true);
    w.boolPair('keep_end_layers', Boolean(v.keep_end_layers));
  }
  if (v.locked) w.boolPair('locked', true);
  if (v.free) w.boolPair('free', true);
  if (v.zone_layer_connections) {
    w.open('zone_layer_connections');
    for (const l of v.zone_layer_connections) w.string(l);
    w.close();
  }
  if (v.tenting) writeOptBoolPair(w, 'tenting', v.tenting);
  if (v.capping !== undefined) w.boolPair('capping', v.capping);
  if (v.covering) writeOptBoolPair(w, 'covering', v.covering);
  if (v.plugging) writeOptBoolPair(w, 'plugging', v.plugging);
  if (v.filling !== undefined) w.boolPair('filling', v.filling);
  if (v.teardrops) writeTeardrops(w, v.teardrops);
  w.stringPair('net', ctx.netName(v.net));
  uuidOf(w, v);
  w.close();
}

const CHAMFER_CORNERS = ['top_left', 'top_right', 'bottom_left', 'bottom_right'];

export function writePad(w: SexprWriter, p: Pad, ctx: BoardCtx): void {
  w.open('pad').string(p.number ?? '').atom(p.type || 'thru_hole').atom(p.shape || 'circle');
  w.open('at').number(p.at?.position.x ?? 0).number(p.at?.position.y ?? 0);
  if (p.at?.rotation) w.number(p.at.rotation);
  w.close();
  if (p.locked) w.boolPair('locked', true);
  writeXY(w, 'size', p.size);
  if (p.rect_delta && (p.rect_delta.x !== 0 || p.rect_delta.y !== 0)) writeXY(w, 'rect_delta', p.rect_delta);
  const d = p.drill;
  const offset = d?.offset && (d.offset.x !== 0 || d.offset.y !== 0);
  if (d && (d.diameter > 0 || d.width > 0 || offset)) {
    w.open('drill');
    if (d.oval) w.atom('oval');
    if (d.diameter > 0) w.number(d.diameter);
    if (d.width > 0 && d.width !== d.diameter) w.number(d.width);
    if (offset) writeXY(w, 'offset', d.offset);
    w.close();
  }
  if (p.property) w.open('property').atom(p.property).close();
  w.open('layers');
  for (const l of p.layers ?? []) w.string(l);
  w.close();
  if (p.type === 'thru_hole') {
    w.boolPair('remove_unused_layers', Boolean(p.remove_unused_layers));
    if (p.remove_unused_layers) {
      w.boolPair('keep_end_layers', Boolean(p.keep_end_layers));
      if (p.zone_layer_connections) {
        w.open('zone_layer_connections');
        for (const l of p.zone_layer_connections) w.string(l);
        w.close();
      }
    }
  }
  if (p.roundrect_rratio !== undefined) w.numberPair('roundrect_rratio', p.roundrect_rratio);
  if (p.chamfer_ratio !== undefined) w.numberPair('chamfer_ratio', p.chamfer_ratio);
  if (p.chamfer) {
    w.open('chamfer');
    for (const c of CHAMFER_CORNERS) if (p.chamfer[c]) w.atom(c);
    w.close();
  }
  const net = p.net;
  if (net && ((net.number !== undefined && net.number > 0) || (net.number === undefined && net.name))) {
    w.stringPair('net', net.name ?? ctx.netName(net.number));
  }
  if (p.pinfunction !== undefined) w.stringPair('pinfunction', p.pinfunction);
  if (p.pintype !== undefined) w.stringPair('pintype', p.pintype);
  if (p.die_length) w.numberPair('die_length', p.die_length);
  if (p.solder_mask_margin !== undefined) w.numberPair('solder_mask_margin', p.solder_mask_margin);
  if (p.solder_paste_margin !== undefined) w.numberPair('solder_paste_margin', p.solder_paste_margin);
  if (p.solder_paste_margin_ratio !== undefined) {
    w.numberPair('solder_paste_margin_ratio', p.solder_paste_margin_ratio);
  }
  if (p.clearance !== undefined) w.numberPair('clearance', p.clearance);
  if (p.zone_connect !== undefined) w.integerPair('zone_connect', p.zone_connect);
  const bridge = p.thermal_bridge_width ?? p.thermal_width;
  if (bridge !== undefined) w.numberPair('thermal_bridge_width', bridge);
  if (p.thermal_bridge_angle !== undefined) w.numberPair('thermal_bridge_angle', p.thermal_bridge_angle);
  if (p.thermal_gap !== undefined) w.numberPair('thermal_gap', p.thermal_gap);
  if (p.options) {
    w.open('options');
    w.open('clearance').atom(p.options.clearance || 'outline').close();
    w.open('anchor').atom(p.options.anchor || 'circle').close();
    w.close();
    w.open('primitives');
    for (const g of p.primitives ?? []) writePrimitive(w, g);
    w.close();
  }
  if (p.teardrops) writeTeardrops(w, p.teardrops);
  if (p.tenting) writeOptBoolPair(w, 'tenting', p.tenting);
  uuidOf(w, p);
  w.close();
}

function writePrimitive(w: SexprWriter, g: GraphicItem): void {
  let filled = false;
  if (g instanceof GrRect) {
    w.open('gr_rect');
    writeXY(w, 'start', g.start);
    writeXY(w, 'end', g.end);
    filled = true;
  } else if (g instanceof GrLine) {
    w.open('gr_line');
    writeXY(w, 'start', g.start);
    writeXY(w, 'end', g.end);
  } else if (g instanceof GrCircle) {
    w.open('gr_circle');
    writeXY(w, 'center', g.center);
    writeXY(w, 'end', g.end);
    filled = true;
  } else if (g instanceof GrArc) {
    w.open('gr_arc');
    writeXY(w, 'start', g.start);
    writeXY(w, 'mid', g.mid);
    writeXY(w, 'end', g.end);
  } else if (g instanceof GrPoly) {
    w.open('gr_poly');
    writePolyPts(w, g.pts);
    filled = true;
  } else {
    throw new Error(`writePad: unsupported primitive ${className(g)}`);
  }
  w.numberPair('width', g.width ?? 0);
  if (filled) {
    const f = (g as { fill?: string }).fill;
    w.boolPair('fill', f !== undefined && FILLED.has(f));
  }
  w.close();
}

export function writeDimension(w: SexprWriter, d: Dimension): void {
  const type = d.type || 'aligned';
  w.open('dimension').open('type').atom(type).close();
  if (d.locked) w.boolPair('locked', true);
  writeLayer(w, d.layer);
  uuidOf(w, d);
  w.open('pts');
  for (const p of d.pts ?? []) writeXY(w, 'xy', p);
  w.close();
  if ((type === 'aligned' || type === 'orthogonal') && d.height !== undefined) w.numberPair('height', d.height);
  if (type === 'radial' && d.leader_length !== undefined) w.numberPair('leader_length', d.leader_length);
  if (type === 'orthogonal' && d.orientation !== undefined) w.integerPair('orientation', d.orientation);
  if (type !== 'center') {
    const f = d.format;
    w.open('format').stringPair('prefix', f?.prefix ?? '').stringPair('suffix', f?.suffix ?? '');
    w.integerPair('units', f?.units ?? 3).integerPair('units_format', f?.units_format ?? 1);
    w.integerPair('precision', f?.precision ?? 4);
    if (f?.override_value !== undefined) w.stringPair('override_value', f.override_value);
    if (f?.suppress_zeroes) w.boolPair('suppress_zeroes', true);
    w.close();
  }
  const s = d.style;
  w.open('style').numberPair('thickness', s?.thickness ?? 0.2).numberPair('arrow_length', s?.arrow_length ?? 1.27);
  w.integerPair('text_position_mode', s?.text_position_mode ?? 0);
  if (type === 'aligned' || type === 'orthogonal') {
    w.open('arrow_direction').atom(s?.arrow_direction || 'outward').close();
    w.numberPair('extension_height', s?.extension_height ?? 0);
  }
  if (type === 'leader' && s?.text_frame !== undefined) w.integerPair('text_frame', s.text_frame);
  w.numberPair('extension_offset', s?.extension_offset ?? 0);
  if (s?.keep_text_aligned) w.boolPair('keep_text_aligned', true);
  w.close();
  if (type !== 'center' && d.gr_text) writeBoardText(w, d.gr_text, 'gr');
  w.close();
}

export function writeGroup(w: SexprWriter, g: Group): void {
  const members = [...(g.members ?? [])].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  if (members.length === 0) return;
  w.open('group').string(g.name ?? '');
  const u = g.uuid ?? g.id;
  if (typeof u === 'string') w.uuid(u);
  if (g.locked) w.boolPair('locked', true);
  w.open('members');
  for (const m of members) w.string(m);
  w.close().close();
}

export function writeZone(w: SexprWriter, z: Zone, ctx: BoardCtx): void {
  const ruleArea = z.keepout !== undefined;
  const teardrop = z.attr?.teardrop !== undefined;
  const name = ctx.netName(z.net) || z.net_name || '';
  const code = typeof z.net === 'number' ? z.net : name ? 1 : 0;
  w.open('zone');
  if (!ruleArea && name && code > 0) w.stringPair('net', name);
  if (z.locked) w.boolPair('locked', true);
  if (z.layers?.length) {
    w.open('layers');
    for (const l of z.layers) w.string(l);
    w.close();
  } else {
    writeLayer(w, z.layer);
  }
  // a teardrop zone keeps its identity and name too
  uuidOf(w, z);
  if (z.name) w.stringPair('name', z.name);
  w.open('hatch').atom(z.hatch?.style || 'none').number(z.hatch?.pitch ?? 0.5).close();
  if (z.priority !== undefined && z.priority > 0) w.integerPair('priority', z.priority);
  if (teardrop) {
    w.open('attr').open('teardrop').open('type').atom(z.attr?.teardrop?.type || 'padvia').close().close().close();
  }
  w.open('connect_pads');
  if (z.connect_pads?.type) w.atom(z.connect_pads.type);
  w.numberPair('clearance', z.connect_pads?.clearance ?? 0).close();
  w.numberPair('min_thickness', z.min_thickness ?? 0.25);
  if (ruleArea) {
    const k = z.keepout!;
    w.open('keepout');
    for (const key of ['tracks', 'vias', 'pads', 'copperpour', 'footprints'] as const) {
      w.open(key).atom(k[key] || 'allowed').close();
    }
    w.close();
  }
  if (z.placement) {
    // rule-area placement, kept as read
    w.open('placement');
    if (z.placement.enabled !== undefined) w.boolPair('enabled', z.placement.enabled);
    if (z.placement.sheetname !== undefined) w.stringPair('sheetname', z.placement.sheetname);
    if (z.placement.component_class !== undefined) w.stringPair('component_class', z.placement.component_class);
    if (z.placement.group !== undefined) w.stringPair('group', z.placement.group);
    w.close();
  }
  const f = z.fill;
  w.open('fill');
  if (f?.fill) w.atom('yes');
  const hatched = f?.mode === 'hatch';
  if (hatched) w.open('mode').atom('hatch').close();
  // a teardrop zone writes them only when it has them, and then keeps them
  if (!teardrop || f?.thermal_gap !== undefined) w.numberPair('thermal_gap', f?.thermal_gap ?? 0.5);
  if (!teardrop || f?.thermal_bridge_width !== undefined) {
    w.numberPair('thermal_bridge_width', f?.thermal_bridge_width ?? 0.5);
  }
  const smoothing = f?.smoothing?.style;
  if (smoothing && smoothing !== 'none') {
    w.open('smoothing').atom(smoothing).close();
    const radius = f?.radius ?? f?.smoothing?.radius;
    if (radius) w.numberPair('radius', radius);
  }
  w.integerPair('island_removal_mode', f?.island_removal_mode ?? 0);
  if (f?.island_removal_mode === 2 && f.island_area_min !== undefined) {
    w.numberPair('island_area_min', f.island_area_min);
  }
  if (hatched) {
    w.numberPair('hatch_thickness', f?.hatch_thickness ?? 0);
    w.numberPair('hatch_gap', f?.hatch_gap ?? 0);
    w.numberPair('hatch_orientation', f?.hatch_orientation ?? 0);
    if ((f?.hatch_smoothing_level ?? 0) > 0) {
      w.integerPair('hatch_smoothing_level', f!.hatch_smoothing_level!);
      w.numberPair('hatch_smoothing_value', f?.hatch_smoothing_value ?? 0);
    }
    w.open('hatch_border_algorithm').atom(f?.hatch_border_algorithm || 'hatch_thickness').close();
    w.numberPair('hatch_min_hole_area', f?.hatch_min_hole_area ?? 0);
  }
  w.close();
  for (const p of z.polygons ?? []) {
    w.open('polygon');
    writePolyPts(w, p.pts);
    w.close();
  }
  for (const p of z.filled_polygons ?? []) {
    w.open('filled_polygon');
    writeLayer(w, p.layer);
    if (p.island) w.boolPair('island', true);
    writePolyPts(w, p.pts);
    w.close();
  }
  w.close();
}

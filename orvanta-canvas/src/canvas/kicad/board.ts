// Footprints, board documents and the items they share: graphic shapes,
// texts, pads, zones, nets, tracks, vias, dimensions and groups.

import { Angle } from '../base/math/angle';
import { Arc as MathArc } from '../base/math/arc';
import { BBox } from '../base/math/bbox';
import { Matrix3 } from '../base/math/matrix3';
import { Vec2 } from '../base/math/vec2';
import {
  At,
  Effects,
  EmbeddedFile,
  Paper,
  Stroke,
  StrokeParams,
  TitleBlock,
  assign,
  expand_text_vars,
  type HasResolveTextVars,
} from './common';
import { Kind, OWNER, P, T, parse_expr, type List, type Processor, type PropertyDefinition } from './parser';
import { listify } from './tokenizer';

type Expr = string | List;
type Owner = HasResolveTextVars | undefined;

const str = (name: string): PropertyDefinition => P.pair(name, T.string);
const num = (name: string): PropertyDefinition => P.pair(name, T.number);
const bool = (name: string): PropertyDefinition => P.pair(name, T.boolean);

/** The board above an item, following owners (pad → footprint → board). */
function boardOf(owner: unknown): KicadPCB | undefined {
  for (let o = owner, i = 0; o && i < 8; o = (o as { parent?: unknown }).parent, i++) {
    if (o instanceof KicadPCB) return o;
  }
  return undefined;
}

function strokeParamsFor(stroke: Stroke, owner: unknown): StrokeParams {
  const pp = boardOf(owner)?.setup?.pcbplotparams;
  return new StrokeParams(stroke, pp?.dashed_line_gap_ratio ?? 3, pp?.dashed_line_dash_ratio ?? 12);
}

/** The list of a source text's single top-level list, or the list itself. */
function toList(expr: Expr): List {
  if (typeof expr !== 'string') return expr;
  const items = listify(expr);
  return items.length === 1 && Array.isArray(items[0]) ? items[0] : items;
}

/** (net 2 "+3V3") of KiCad 9 and older, or (net "+3V3") of KiCad 10. */
export class Net {
  number?: number;
  name?: string;

  constructor(expr: Expr) {
    const e = toList(expr);
    for (let i = 1; i < e.length; i++) {
      const x = e[i];
      if (typeof x === 'number' && this.number === undefined && !Number.isNaN(x)) this.number = x;
      else if (typeof x === 'string' && this.name === undefined) this.name = x;
    }
  }
}

/** A (net …) reference as written: a number (resolved through the board) or the net name itself. */
export type NetRef = number | string;

/** Per-side optional flags: (tenting front back) or (tenting (front yes) (back none)). */
export class OptBoolPair {
  front?: boolean;
  back?: boolean;

  constructor(expr: Expr) {
    const e = toList(expr);
    for (let i = 1; i < e.length; i++) {
      const x = e[i];
      if (x === 'front' || x === 'back') {
        this[x] = true;
      } else if (Array.isArray(x) && (x[0] === 'front' || x[0] === 'back')) {
        const v = x[1];
        if (v === 'none') continue;
        this[x[0]] = v === 'yes' || v === 'true';
      }
    }
  }
}

export class Teardrops {
  static readonly DEFS = [
    P.start('teardrops'),
    num('best_length_ratio'),
    num('max_length'),
    num('best_width_ratio'),
    num('max_width'),
    num('filter_ratio'),
    P.atom('curved_edges'),
    P.atom('enabled'),
    P.atom('allow_two_segments'),
    P.atom('prefer_zone_connections'),
  ];

  best_length_ratio?: number;
  max_length?: number;
  best_width_ratio?: number;
  max_width?: number;
  filter_ratio?: number;
  curved_edges = false;
  enabled = false;
  allow_two_segments = false;
  prefer_zone_connections = false;

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, Teardrops.DEFS));
  }
}

// ---------------------------------------------------------------------------
// Graphic items

const GRAPHIC_BASE: PropertyDefinition[] = [
  str('layer'),
  str('uuid'),
  str('tstamp'),
  P.atom('locked'),
  P.pair('net'),
  num('solder_mask_margin'),
  P.item('stroke', Stroke),
];

export abstract class GraphicItem {
  layer?: string;
  uuid?: string;
  tstamp?: string;
  locked = false;
  net?: NetRef;
  solder_mask_margin?: number;
  stroke = new Stroke();
  width = 0;
  declare parent: unknown;

  constructor(parent: unknown) {
    Object.defineProperty(this, 'parent', { value: parent, writable: true, enumerable: false });
  }

  /** Reads the fields and settles the width: the width element, else a non-zero stroke width, else 0. */
  protected read(expr: Expr, defs: readonly PropertyDefinition[]): Record<string, unknown> {
    const r = parse_expr(expr, defs, this);
    assign(this, r);
    if (r['width'] === undefined) this.width = this.stroke?.width || 0;
    return r;
  }

  get unique_id(): string | undefined {
    return this.uuid ?? this.tstamp;
  }

  get stroke_params(): StrokeParams {
    return strokeParamsFor(this.stroke ?? new Stroke(), this.parent);
  }

  abstract get raw_bbox(): BBox;
}

function shapeDefs(start: string, own: PropertyDefinition[]): readonly PropertyDefinition[] {
  return [P.start(start), ...GRAPHIC_BASE, num('width'), ...own];
}

const LINE_OWN = [P.vec2('start'), P.vec2('end')];

export class GrLine extends GraphicItem {
  static readonly DEFS = shapeDefs('gr_line', LINE_OWN);
  start = new Vec2(0, 0);
  end = new Vec2(0, 0);

  constructor(expr: Expr, parent?: unknown, defs: readonly PropertyDefinition[] = GrLine.DEFS) {
    super(parent);
    this.read(expr, defs);
  }

  get raw_bbox(): BBox {
    return BBox.from_points([this.start, this.end]);
  }
}

export class FpLine extends GrLine {
  static override readonly DEFS = shapeDefs('fp_line', LINE_OWN);
  constructor(expr: Expr, parent?: unknown) {
    super(expr, parent, FpLine.DEFS);
  }
}

const CIRCLE_OWN = [P.vec2('center'), P.vec2('end'), str('fill')];

export class GrCircle extends GraphicItem {
  static readonly DEFS = shapeDefs('gr_circle', CIRCLE_OWN);
  center = new Vec2(0, 0);
  end = new Vec2(0, 0);
  fill?: string;

  constructor(expr: Expr, parent?: unknown, defs: readonly PropertyDefinition[] = GrCircle.DEFS) {
    super(parent);
    this.read(expr, defs);
  }

  get raw_bbox(): BBox {
    const r = this.end.sub(this.center).magnitude;
    return BBox.from_corners(this.center.x - r, this.center.y - r, this.center.x + r, this.center.y + r);
  }
}

export class FpCircle extends GrCircle {
  static override readonly DEFS = shapeDefs('fp_circle', CIRCLE_OWN);
  constructor(expr: Expr, parent?: unknown) {
    super(expr, parent, FpCircle.DEFS);
  }
}

const ARC_OWN = [P.vec2('start'), P.vec2('mid'), P.vec2('end'), P.pair('angle', T.angle)];

export class GrArc extends GraphicItem {
  static readonly DEFS = shapeDefs('gr_arc', ARC_OWN);
  start = new Vec2(0, 0);
  mid = new Vec2(0, 0);
  end = new Vec2(0, 0);
  angle?: number;
  /** The arc kept for drawing; `rebuildArcCache` brings it up to date after an edit. */
  arc!: MathArc;

  constructor(expr: Expr, parent?: unknown, defs: readonly PropertyDefinition[] = GrArc.DEFS) {
    super(parent);
    const r = parse_expr(expr, defs, this);
    assign(this, r);
    const read_width = r['width'] as number | undefined;
    if (this.angle !== undefined) {
      // legacy form: start is the centre, end the start point
      const angle = Angle.from_degrees(this.angle).normalize720();
      const center = this.start;
      let start = this.end;
      let end = angle.negative().rotate_point(start, center);
      if (angle.degrees < 0) [start, end] = [end, start];
      this.arc = MathArc.from_center_start_end(center, start, end, read_width as number);
      this.start = this.arc.start_point;
      this.mid = this.arc.mid_point;
      this.end = this.arc.end_point;
      delete this.angle;
    } else {
      this.arc = MathArc.from_three_points(this.start, this.mid, this.end, read_width ?? 1);
    }
    this.width = read_width ?? (r['stroke'] !== undefined ? this.stroke.width : this.arc.width);
    this.arc.width = this.width;
  }

  rebuildArcCache(): void {
    this.arc = MathArc.from_three_points(this.start, this.mid, this.end, this.width);
  }

  get raw_bbox(): BBox {
    return this.arc.bbox;
  }
}

export class FpArc extends GrArc {
  static override readonly DEFS = shapeDefs('fp_arc', ARC_OWN);
  constructor(expr: Expr, parent?: unknown) {
    super(expr, parent, FpArc.DEFS);
  }
}

/** An arc element of a point list: (arc (start …) (mid …) (end …)). */
export class PolyArc {
  static readonly DEFS = [P.start('arc'), P.vec2('start'), P.vec2('mid'), P.vec2('end')];
  start = new Vec2(0, 0);
  mid = new Vec2(0, 0);
  end = new Vec2(0, 0);
  arc: MathArc;

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, PolyArc.DEFS));
    this.arc = MathArc.from_three_points(this.start, this.mid, this.end, 1);
  }

  rebuildArcCache(): void {
    this.arc = MathArc.from_three_points(this.start, this.mid, this.end, 1);
  }
}

export const POINT_LIST: Processor = T.choice(['xy', T.vec2], ['arc', T.item(PolyArc)]);

const POLY_OWN = [P.list('pts', POINT_LIST), str('fill'), P.atom('island')];

export class GrPoly extends GraphicItem {
  static readonly DEFS = shapeDefs('gr_poly', POLY_OWN);
  pts: (Vec2 | PolyArc)[] = [];
  fill?: string;
  island = false;
  polyline: Vec2[] = [];

  constructor(expr: Expr, parent?: unknown, defs: readonly PropertyDefinition[] = GrPoly.DEFS) {
    super(parent);
    this.read(expr, defs);
    this.rebuildPolylineCache();
  }

  rebuildPolylineCache(): void {
    const out: Vec2[] = [];
    for (const p of this.pts ?? []) {
      if (p instanceof PolyArc) out.push(...p.arc.to_polyline());
      else out.push(p);
    }
    this.polyline = out;
  }

  get raw_bbox(): BBox {
    return BBox.from_points(this.polyline);
  }
}

export class FpPoly extends GrPoly {
  static override readonly DEFS = shapeDefs('fp_poly', POLY_OWN);
  constructor(expr: Expr, parent?: unknown) {
    super(expr, parent, FpPoly.DEFS);
  }
}

/** A zone outline or a render-cache glyph. */
export class Poly extends GrPoly {
  static override readonly DEFS = shapeDefs('polygon', POLY_OWN);
  constructor(expr: Expr, parent?: unknown) {
    super(expr, parent, Poly.DEFS);
  }
}

/** A zone fill: (filled_polygon (layer …) (pts …)). */
export class FilledPolygon extends GrPoly {
  static override readonly DEFS = shapeDefs('filled_polygon', POLY_OWN);
  constructor(expr: Expr, parent?: unknown) {
    super(expr, parent, FilledPolygon.DEFS);
  }
}

const RECT_OWN = [P.vec2('start'), P.vec2('end'), str('fill')];

export class GrRect extends GraphicItem {
  static readonly DEFS = shapeDefs('gr_rect', RECT_OWN);
  start = new Vec2(0, 0);
  end = new Vec2(0, 0);
  fill?: string;

  constructor(expr: Expr, parent?: unknown, defs: readonly PropertyDefinition[] = GrRect.DEFS) {
    super(parent);
    this.read(expr, defs);
  }

  get raw_bbox(): BBox {
    return BBox.from_points([this.start, this.end]);
  }
}

export class FpRect extends GrRect {
  static override readonly DEFS = shapeDefs('fp_rect', RECT_OWN);
  constructor(expr: Expr, parent?: unknown) {
    super(expr, parent, FpRect.DEFS);
  }
}

// ---------------------------------------------------------------------------
// Texts

export class TextRenderCache {
  static readonly DEFS = [
    P.start('render_cache'),
    P.positional('text', T.string),
    P.positional('angle', T.angle),
    P.collection('polygons', 'polygon', T.item(Poly)),
  ];

  text?: string;
  angle?: number;
  polygons: Poly[] = [];

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, TextRenderCache.DEFS));
    for (const p of this.polygons) p.fill = 'solid';
  }
}

const TEXT_LAYER = P.object('layer', undefined, [P.positional('name', T.string), P.atom('knockout')]);

const TEXT_BASE: PropertyDefinition[] = [
  P.item('at', At),
  P.atom('hide'),
  P.atom('unlocked'),
  TEXT_LAYER,
  str('tstamp'),
  str('uuid'),
  P.item('effects', Effects),
  P.item('render_cache', TextRenderCache),
];

export abstract class Text {
  at?: At;
  hide = false;
  unlocked = false;
  layer?: { name?: string; knockout?: boolean };
  tstamp?: string;
  uuid?: string;
  effects = new Effects();
  render_cache?: TextRenderCache;
  locked = false;
  text?: string;
  declare parent: unknown;

  constructor(parent: unknown) {
    Object.defineProperty(this, 'parent', { value: parent, writable: true, enumerable: false });
  }

  get unique_id(): string | undefined {
    return this.uuid ?? this.tstamp;
  }

  get shown_text(): string {
    const owner = this.parent as Owner;
    const text = typeof this.text === 'string' ? this.text : '';
    return expand_text_vars(text, owner?.resolve_text_var ? owner : undefined);
  }
}

export class FpText extends Text {
  static readonly DEFS = [
    P.start('fp_text'),
    ...TEXT_BASE,
    P.atom('locked'),
    P.positional('type', T.string),
    P.positional('text', T.string),
  ];
  type?: string;

  constructor(expr: Expr, parent?: unknown) {
    super(parent);
    assign(this, parse_expr(expr, FpText.DEFS, this));
  }
}

export class GrText extends Text {
  static readonly DEFS = [P.start('gr_text'), ...TEXT_BASE, P.atom('locked'), P.positional('text', T.string)];

  constructor(expr: Expr, parent?: unknown) {
    super(parent);
    assign(this, parse_expr(expr, GrText.DEFS, this));
  }
}

/** A framed text of a footprint: (fp_text_box "text" (start …) (end …) (margins …) …). */
export class FpTextBox extends Text {
  static readonly DEFS = [
    P.start('fp_text_box'),
    ...TEXT_BASE,
    P.atom('locked'),
    P.positional('text', T.string),
    P.vec2('start'),
    P.vec2('end'),
    P.list('pts', POINT_LIST),
    P.pair('angle', T.angle),
    P.list('margins', T.number),
    bool('border'),
    P.item('stroke', Stroke),
    bool('knockout'),
  ];
  start?: Vec2;
  end?: Vec2;
  pts?: (Vec2 | PolyArc)[];
  angle?: number;
  margins?: number[];
  border?: boolean;
  stroke?: Stroke;
  knockout?: boolean;

  constructor(expr: Expr, parent?: unknown) {
    super(parent);
    assign(this, parse_expr(expr, FpTextBox.DEFS, this));
  }
}

// ---------------------------------------------------------------------------
// Dimensions and groups (on boards and in footprints)

export class DimensionFormat {
  static readonly DEFS = [
    P.start('format'),
    str('prefix'),
    str('suffix'),
    num('units'),
    num('units_format'),
    num('precision'),
    str('override_value'),
    P.atom('suppress_zeroes'),
  ];
  prefix?: string;
  suffix?: string;
  units?: number;
  units_format?: number;
  precision?: number;
  override_value?: string;
  suppress_zeroes = false;

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, DimensionFormat.DEFS));
  }
}

export class DimensionStyle {
  static readonly DEFS = [
    P.start('style'),
    num('thickness'),
    num('arrow_length'),
    num('text_position_mode'),
    num('extension_height'),
    num('extension_offset'),
    str('arrow_direction'),
    num('text_frame'),
    P.atom('keep_text_aligned'),
  ];
  thickness?: number;
  arrow_length?: number;
  text_position_mode?: number;
  extension_height?: number;
  extension_offset?: number;
  arrow_direction?: string;
  text_frame?: number;
  keep_text_aligned = false;

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, DimensionStyle.DEFS));
  }
}

export class Dimension {
  static readonly DEFS = [
    P.start('dimension'),
    P.atom('locked'),
    str('type'),
    str('layer'),
    str('tstamp'),
    str('uuid'),
    P.list('pts', T.vec2),
    num('height'),
    num('orientation'),
    num('leader_length'),
    P.item('gr_text', GrText, OWNER),
    P.item('format', DimensionFormat),
    P.item('style', DimensionStyle),
  ];
  locked = false;
  type?: string;
  layer?: string;
  tstamp?: string;
  uuid?: string;
  pts?: Vec2[];
  height?: number;
  orientation?: number;
  leader_length?: number;
  gr_text?: GrText;
  format?: DimensionFormat;
  style?: DimensionStyle;
  declare parent: unknown;

  constructor(expr: Expr, parent?: unknown) {
    Object.defineProperty(this, 'parent', { value: parent, writable: true, enumerable: false });
    assign(this, parse_expr(expr, Dimension.DEFS, this));
  }

  get start(): Vec2 {
    return this.pts?.[0] ?? new Vec2(0, 0);
  }

  get end(): Vec2 {
    return this.pts?.[this.pts.length - 1] ?? new Vec2(0, 0);
  }

  get unique_id(): string | undefined {
    return this.uuid ?? this.tstamp;
  }

  resolve_text_var(name: string): string | undefined {
    return (this.parent as Owner)?.resolve_text_var(name);
  }
}

export class Group {
  static readonly DEFS = [
    P.start('group'),
    P.positional('name', T.string),
    P.atom('locked'),
    str('id'),
    str('uuid'),
    P.list('members', T.string),
  ];
  name?: string;
  locked = false;
  id?: string;
  uuid?: string;
  members?: string[];

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, Group.DEFS));
  }

  get unique_id(): string | undefined {
    return this.uuid ?? this.id;
  }
}

// ---------------------------------------------------------------------------
// Zones

export class ZoneKeepout {
  static readonly DEFS = [
    P.start('keepout'),
    str('tracks'),
    str('vias'),
    str('pads'),
    str('copperpour'),
    str('footprints'),
  ];
  tracks?: string;
  vias?: string;
  pads?: string;
  copperpour?: string;
  footprints?: string;

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, ZoneKeepout.DEFS));
  }
}

export class ZoneFill {
  static readonly DEFS = [
    P.start('fill'),
    P.positional('fill', T.boolean),
    str('mode'),
    num('thermal_gap'),
    num('thermal_bridge_width'),
    num('radius'),
    num('island_removal_mode'),
    num('island_area_min'),
    num('hatch_thickness'),
    num('hatch_gap'),
    num('hatch_orientation'),
    num('hatch_smoothing_level'),
    num('hatch_smoothing_value'),
    num('hatch_min_hole_area'),
    str('hatch_border_algorithm'),
    P.object('smoothing', undefined, [P.positional('style', T.string), num('radius')]),
  ];
  fill = false;
  mode = 'solid';
  thermal_gap?: number;
  thermal_bridge_width?: number;
  radius?: number;
  island_removal_mode?: number;
  island_area_min?: number;
  hatch_thickness?: number;
  hatch_gap?: number;
  hatch_orientation?: number;
  hatch_smoothing_level?: number;
  hatch_smoothing_value?: number;
  hatch_min_hole_area?: number;
  hatch_border_algorithm?: string;
  smoothing?: { style?: string; radius?: number };

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, ZoneFill.DEFS));
  }
}

export class Zone {
  static readonly DEFS = [
    P.start('zone'),
    P.atom('locked'),
    P.pair('net'),
    str('net_name'),
    str('name'),
    P.object('attr', undefined, [P.object('teardrop', undefined, [str('type')])]),
    str('layer'),
    P.list('layers', T.string),
    P.object('hatch', undefined, [P.positional('style', T.string), P.positional('pitch', T.number)]),
    num('priority'),
    P.object('connect_pads', undefined, [P.positional('type', T.string), num('clearance')]),
    num('min_thickness'),
    bool('filled_areas_thickness'),
    P.item('keepout', ZoneKeepout),
    // rule-area placement: (placement (enabled no) (sheetname ""))
    P.object('placement', undefined, [bool('enabled'), str('sheetname'), str('component_class'), str('group')]),
    P.item('fill', ZoneFill),
    P.collection('polygons', 'polygon', T.item(Poly)),
    P.collection('filled_polygons', 'filled_polygon', T.item(FilledPolygon)),
    str('tstamp'),
    str('uuid'),
  ];
  locked = false;
  net?: NetRef;
  net_name?: string;
  name?: string;
  attr?: { teardrop?: { type?: string } };
  layer?: string;
  layers?: string[];
  hatch?: { style?: string; pitch?: number };
  priority?: number;
  connect_pads?: { type?: string; clearance?: number };
  min_thickness?: number;
  filled_areas_thickness?: boolean;
  keepout?: ZoneKeepout;
  placement?: { enabled?: boolean; sheetname?: string; component_class?: string; group?: string };
  fill?: ZoneFill;
  polygons?: Poly[];
  filled_polygons?: FilledPolygon[];
  tstamp?: string;
  uuid?: string;
  declare parent: unknown;

  constructor(expr: Expr, parent?: unknown) {
    Object.defineProperty(this, 'parent', { value: parent, writable: true, enumerable: false });
    assign(this, parse_expr(expr, Zone.DEFS, this));
  }

  get unique_id(): string | undefined {
    return this.uuid ?? this.tstamp;
  }
}

// ---------------------------------------------------------------------------
// Pads

export class PadDrill {
  static readonly DEFS = [
    P.start('drill'),
    P.atom('oval'),
    P.positional('diameter', T.number),
    P.positional('width', T.number),
    P.vec2('offset'),
  ];
  oval = false;
  diameter = 0;
  width = 0;
  offset = new Vec2(0, 0);

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, PadDrill.DEFS));
  }
}

export class PadOptions {
  static readonly DEFS = [P.start('options'), str('clearance'), str('anchor')];
  clearance?: string;
  anchor?: string;

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, PadOptions.DEFS));
  }
}

const PRIMITIVES: Record<string, new (e: List, parent: unknown) => GraphicItem> = {
  gr_line: GrLine,
  gr_circle: GrCircle,
  gr_arc: GrArc,
  gr_rect: GrRect,
  gr_poly: GrPoly,
};

const PRIMITIVE_DEFS = [
  P.start('primitives'),
  ...Object.entries(PRIMITIVES).map(([word, cls]) => P.collection('items', word, T.item(cls, OWNER))),
  num('width'),
  bool('fill'),
];

export class Pad {
  static readonly DEFS = [
    P.start('pad'),
    P.positional('number', T.string),
    P.positional('type', T.string),
    P.positional('shape', T.string),
    P.item('at', At),
    P.atom('locked'),
    P.vec2('size'),
    P.vec2('rect_delta'),
    P.list('layers', T.string),
    num('roundrect_rratio'),
    num('chamfer_ratio'),
    P.object('chamfer', undefined, ['top_left', 'top_right', 'bottom_left', 'bottom_right'].map((w) => P.atom(w))),
    str('pinfunction'),
    str('pintype'),
    num('solder_mask_margin'),
    num('solder_paste_margin'),
    num('solder_paste_margin_ratio'),
    num('clearance'),
    num('thermal_width'),
    num('thermal_bridge_width'),
    num('thermal_gap'),
    num('thermal_bridge_angle'),
    num('zone_connect'),
    str('tstamp'),
    str('uuid'),
    bool('remove_unused_layers'),
    bool('keep_end_layers'),
    P.list('zone_layer_connections', T.string),
    str('property'),
    num('die_length'),
    P.item('teardrops', Teardrops),
    P.item('tenting', OptBoolPair),
    P.item('drill', PadDrill),
    P.item('net', Net),
    P.item('options', PadOptions),
    P.expr('primitives', (_o, _n, e: List, owner) => {
      const items = parse_expr(e, PRIMITIVE_DEFS, owner)['items'] as GraphicItem[] | undefined;
      return items?.length ? items : undefined;
    }),
  ];

  number?: string;
  type = 'thru_hole';
  shape?: string;
  at?: At;
  locked = false;
  size?: Vec2;
  rect_delta?: Vec2;
  layers?: string[];
  roundrect_rratio?: number;
  chamfer_ratio?: number;
  chamfer?: Record<string, boolean>;
  pinfunction?: string;
  pintype?: string;
  solder_mask_margin?: number;
  solder_paste_margin?: number;
  solder_paste_margin_ratio?: number;
  clearance?: number;
  thermal_width?: number;
  thermal_bridge_width?: number;
  thermal_gap?: number;
  thermal_bridge_angle?: number;
  zone_connect?: number;
  tstamp?: string;
  uuid?: string;
  remove_unused_layers?: boolean;
  keep_end_layers?: boolean;
  zone_layer_connections?: string[];
  property?: string;
  die_length?: number;
  teardrops?: Teardrops;
  tenting?: OptBoolPair;
  drill?: PadDrill;
  net?: Net;
  options?: PadOptions;
  primitives?: GraphicItem[];
  declare parent: Footprint | undefined;

  constructor(expr: Expr, parent?: Footprint) {
    Object.defineProperty(this, 'parent', { value: parent, writable: true, enumerable: false });
    assign(this, parse_expr(expr, Pad.DEFS, this));
  }

  get netname(): string | undefined {
    return this.net?.name;
  }

  get unique_id(): string | undefined {
    return this.uuid ?? this.tstamp;
  }
}

// ---------------------------------------------------------------------------
// Footprints

export class FpUnit {
  static readonly DEFS = [P.start('unit'), str('name'), P.list('pins', T.string)];
  name?: string;
  pins: string[] = [];

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, FpUnit.DEFS));
  }
}

export class FpPoint {
  static readonly DEFS = [P.start('point'), P.item('at', At), num('size'), str('layer'), str('uuid')];
  at?: At;
  size?: number;
  layer?: string;
  uuid?: string;

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, FpPoint.DEFS));
  }

  get unique_id(): string | undefined {
    return this.uuid;
  }
}

/** A footprint property, made from the items after its name. */
export class SymbolProperty {
  static readonly NEWER_DEFS = [
    P.positional('value', T.string),
    num('id'),
    P.item('at', At),
    str('layer'),
    str('uuid'),
    P.atom('unlocked'),
    P.atom('hide'),
    P.item('effects', Effects),
  ];
  static readonly OLDER_DEFS = [P.positional('value', T.string)];

  name: string;
  value?: string;
  has_symbol_prop: boolean;
  id = 0;
  at = new At();
  layer = 'F.SilkS';
  uuid?: string;
  unlocked = false;
  hide = false;
  effects = new Effects();
  declare parent: Footprint | undefined;

  constructor(name: string, rest: List, parent?: Footprint) {
    Object.defineProperty(this, 'parent', { value: parent, writable: true, enumerable: false });
    this.name = name;
    // the older form is a bare name and value; a position or a layer makes a placed field, as KiCad reads it
    this.has_symbol_prop = rest.length > 3 ||
      rest.some((item) => Array.isArray(item) && (item[0] === 'at' || item[0] === 'layer'));
    assign(this, parse_expr(rest, this.has_symbol_prop ? SymbolProperty.NEWER_DEFS : SymbolProperty.OLDER_DEFS, this));
  }

  get shown_text(): string {
    return expand_text_vars(this.value ?? '', this.parent);
  }

  get unique_id(): string | undefined {
    return this.uuid;
  }
}

export class Model {
  static readonly DEFS = [
    P.start('model'),
    P.positional('filename', T.string),
    P.atom('hide'),
    num('opacity'),
    ...['offset', 'scale', 'rotate'].map((w) => P.object(w, undefined, [P.list('xyz', T.number)])),
  ];
  filename?: string;
  hide = false;
  opacity = 1;
  offset?: { xyz?: number[] };
  scale?: { xyz?: number[] };
  rotate?: { xyz?: number[] };

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, Model.DEFS));
  }
}

const FP_ATTR_FLAGS = [
  'through_hole',
  'smd',
  'virtual',
  'board_only',
  'exclude_from_pos_files',
  'exclude_from_bom',
  'allow_soldermask_bridges',
  'allow_missing_courtyard',
  'dnp',
];

export type FootprintDrawing = FpLine | FpCircle | FpArc | FpPoly | FpRect | FpText | FpTextBox | Dimension;

const footprintProperty: PropertyDefinition = {
  name: 'properties',
  kind: Kind.item_list,
  accepts: ['property'],
  fn: (obj, n, e: List, owner) => {
    const map = (obj[n] as Map<string, SymbolProperty> | undefined) ?? new Map<string, SymbolProperty>();
    const name = e[1] as string;
    map.set(name, new SymbolProperty(name, e.slice(2), owner as Footprint));
    return map;
  },
};

export class Footprint {
  static readonly DEFS = [
    P.start('footprint'),
    P.positional('library_link', T.string),
    num('version'),
    str('generator'),
    str('generator_version'),
    P.atom('locked'),
    P.atom('placed'),
    ...['layer', 'tedit', 'tstamp', 'uuid', 'sheetname', 'sheetfile', 'descr', 'tags', 'path'].map(str),
    P.item('at', At),
    ...[
      'autoplace_cost90',
      'autoplace_cost180',
      'solder_mask_margin',
      'solder_paste_margin',
      'solder_paste_ratio',
      'solder_paste_margin_ratio',
      'clearance',
      'zone_connect',
      'thermal_width',
      'thermal_gap',
    ].map(num),
    P.list('net_tie_pad_groups', T.string),
    P.object('attr', Object.fromEntries(FP_ATTR_FLAGS.map((f) => [f, false])), FP_ATTR_FLAGS.map((f) => P.atom(f))),
    bool('duplicate_pad_numbers_are_jumpers'),
    P.list('units', T.item(FpUnit)),
    footprintProperty,
    P.collection('drawings', 'fp_line', T.item(FpLine, OWNER)),
    P.collection('drawings', 'fp_circle', T.item(FpCircle, OWNER)),
    P.collection('drawings', 'fp_arc', T.item(FpArc, OWNER)),
    P.collection('drawings', 'fp_poly', T.item(FpPoly, OWNER)),
    P.collection('drawings', 'fp_rect', T.item(FpRect, OWNER)),
    P.collection('drawings', 'fp_text', T.item(FpText, OWNER)),
    P.collection('drawings', 'fp_text_box', T.item(FpTextBox, OWNER)),
    P.collection('drawings', 'dimension', T.item(Dimension, OWNER)),
    P.collection('points', 'point', T.item(FpPoint)),
    P.collection('zones', 'zone', T.item(Zone, OWNER)),
    P.collection('models', 'model', T.item(Model)),
    P.collection('pads', 'pad', T.item(Pad, OWNER)),
    P.collection('groups', 'group', T.item(Group)),
    P.list('private_layers', T.string),
    bool('embedded_fonts'),
    P.list('embedded_files', T.item(EmbeddedFile)),
  ];

  library_link?: string;
  version?: number;
  generator?: string;
  generator_version?: string;
  locked = false;
  placed = false;
  layer?: string;
  tedit?: string;
  tstamp?: string;
  uuid?: string;
  sheetname?: string;
  sheetfile?: string;
  at?: At;
  descr?: string;
  tags?: string;
  path?: string;
  autoplace_cost90?: number;
  autoplace_cost180?: number;
  solder_mask_margin?: number;
  solder_paste_margin?: number;
  solder_paste_ratio?: number;
  solder_paste_margin_ratio?: number;
  clearance?: number;
  zone_connect?: number;
  thermal_width?: number;
  thermal_gap?: number;
  net_tie_pad_groups?: string[];
  attr: Record<string, boolean> = Object.fromEntries(FP_ATTR_FLAGS.map((f) => [f, false]));
  duplicate_pad_numbers_are_jumpers?: boolean;
  units: FpUnit[] = [];
  properties = new Map<string, SymbolProperty>();
  drawings: FootprintDrawing[] = [];
  points: FpPoint[] = [];
  zones: Zone[] = [];
  models: Model[] = [];
  pads: Pad[] = [];
  groups: Group[] = [];
  private_layers?: string[];
  embedded_fonts = false;
  embedded_files: EmbeddedFile[] = [];
  reference?: string;
  value?: string;
  pad_index = new Map<string | undefined, Pad>();
  declare parent: KicadPCB | undefined;

  constructor(expr: Expr, parent?: KicadPCB) {
    Object.defineProperty(this, 'parent', { value: parent, writable: true, enumerable: false });
    assign(this, parse_expr(expr, Footprint.DEFS, this));
    this.rebuildPadIndex();
    for (const d of this.drawings) {
      if (!(d instanceof FpText)) continue;
      if (d.type === 'reference') this.reference = d.text;
      else if (d.type === 'value') this.value = d.text;
    }
    for (const [name, p] of this.properties) {
      if (name === 'Reference' && this.reference === undefined) this.reference = p.value;
      else if (name === 'Value' && this.value === undefined) this.value = p.value;
    }
  }

  rebuildPadIndex(): void {
    this.pad_index = new Map();
    for (const p of this.pads) this.pad_index.set(p.number, p);
  }

  pad_by_number(number: string): Pad | undefined {
    return this.pad_index.get(number);
  }

  get items(): unknown[] {
    const props = [...this.properties.values()].filter((p) => p.has_symbol_prop);
    return [...this.drawings, ...this.zones, ...this.pads, ...props];
  }

  get unique_id(): string | undefined {
    return this.uuid ?? this.tstamp;
  }

  /** The placement as a matrix: rotation by the footprint's angle, then translation to its position. */
  get transform(): Matrix3 {
    const at = this.at ?? new At();
    return Matrix3.translation(at.position.x, at.position.y).rotate_self(Angle.from_degrees(at.rotation));
  }

  get raw_bbox(): BBox {
    const pos = this.at?.position ?? new Vec2(0, 0);
    const boxes = [new BBox(pos.x - 0.25, pos.y - 0.25, 0.5, 0.5)];
    const m = this.transform;
    for (const d of this.drawings) {
      if (d instanceof GraphicItem) boxes.push(d.raw_bbox.transform(m));
    }
    return BBox.combine(boxes, this);
  }

  resolve_text_var(name: string): string | undefined {
    switch (name) {
      case 'REFERENCE':
        return this.reference;
      case 'VALUE':
        return this.value;
      case 'LAYER':
        return this.layer;
      case 'FOOTPRINT_LIBRARY':
        return this.library_link?.split(':')[0];
      case 'FOOTPRINT_NAME': {
        const link = this.library_link;
        return link === undefined ? undefined : link.slice(link.lastIndexOf(':') + 1);
      }
    }
    const m = /^(NET_NAME|NET_CLASS|PIN_NAME)\((.*)\)$/s.exec(name);
    if (m) {
      const pad = this.pad_by_number(m[2]!);
      if (!pad) return undefined;
      if (m[1] === 'NET_NAME') return pad.net?.number === undefined ? undefined : String(pad.net.number);
      if (m[1] === 'NET_CLASS') return pad.net?.name;
      return pad.pinfunction;
    }
    const prop = this.properties.get(name);
    if (prop) return prop.value;
    return this.parent?.resolve_text_var(name);
  }
}

// ---------------------------------------------------------------------------
// Board documents

/** A board property: (property "name" "value"). */
export class Property {
  static readonly DEFS = [P.start('property'), P.positional('name', T.string), P.positional('value', T.string)];
  name?: string;
  value?: string;

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, Property.DEFS));
  }
}

/** The net name of a segment, track arc or via through its board. */
function trackNetname(item: { net?: NetRef; parent?: unknown }): string {
  return boardOf(item.parent)?.resolve_net_name(item.net) ?? (typeof item.net === 'string' ? item.net : '');
}

const TRACK_COMMON = [
  num('width'),
  str('layer'),
  P.pair('net'),
  P.atom('locked'),
  num('solder_mask_margin'),
  str('uuid'),
  str('tstamp'),
];

abstract class Track {
  width?: number;
  layer?: string;
  net?: NetRef;
  locked = false;
  solder_mask_margin?: number;
  uuid?: string;
  tstamp?: string;
  declare parent: KicadPCB | undefined;

  constructor(parent: KicadPCB | undefined) {
    Object.defineProperty(this, 'parent', { value: parent, writable: true, enumerable: false });
  }

  get unique_id(): string | undefined {
    return this.uuid ?? this.tstamp;
  }

  get netname(): string {
    return trackNetname(this);
  }
}

export class LineSegment extends Track {
  static readonly DEFS = [P.start('segment'), P.vec2('start'), P.vec2('end'), ...TRACK_COMMON];
  start = new Vec2(0, 0);
  end = new Vec2(0, 0);

  constructor(expr: Expr, parent?: KicadPCB) {
    super(parent);
    assign(this, parse_expr(expr, LineSegment.DEFS, this));
  }
}

export class ArcSegment extends Track {
  static readonly DEFS = [P.start('arc'), P.vec2('start'), P.vec2('mid'), P.vec2('end'), ...TRACK_COMMON];
  start = new Vec2(0, 0);
  mid = new Vec2(0, 0);
  end = new Vec2(0, 0);

  constructor(expr: Expr, parent?: KicadPCB) {
    super(parent);
    assign(this, parse_expr(expr, ArcSegment.DEFS, this));
  }
}

export class Via {
  static readonly DEFS = [
    P.start('via'),
    P.atom('type', ['blind', 'buried', 'micro', 'through-hole']),
    P.item('at', At),
    num('size'),
    num('drill'),
    P.list('layers', T.string),
    P.pair('net'),
    ...['locked', 'free', 'remove_unused_layers', 'keep_end_layers', 'start_end_only'].map((w) => P.atom(w)),
    P.list('zone_layer_connections', T.string),
    P.item('tenting', OptBoolPair),
    P.item('covering', OptBoolPair),
    P.item('plugging', OptBoolPair),
    bool('capping'),
    bool('filling'),
    P.item('teardrops', Teardrops),
    str('tstamp'),
    str('uuid'),
  ];
  type = 'through-hole';
  at?: At;
  size?: number;
  drill?: number;
  layers?: string[];
  net?: NetRef;
  locked = false;
  free = false;
  remove_unused_layers = false;
  keep_end_layers = false;
  start_end_only = false;
  zone_layer_connections?: string[];
  tenting?: OptBoolPair;
  covering?: OptBoolPair;
  plugging?: OptBoolPair;
  capping?: boolean;
  filling?: boolean;
  teardrops?: Teardrops;
  tstamp?: string;
  uuid?: string;
  declare parent: KicadPCB | undefined;

  constructor(expr: Expr, parent?: KicadPCB) {
    Object.defineProperty(this, 'parent', { value: parent, writable: true, enumerable: false });
    assign(this, parse_expr(expr, Via.DEFS, this));
  }

  get unique_id(): string | undefined {
    return this.uuid ?? this.tstamp;
  }

  get netname(): string {
    return trackNetname(this);
  }
}

/** One entry of the layer table: (0 "F.Cu" signal "Front"). */
export class Layer {
  ordinal?: number;
  canonical_name?: string;
  type?: string;
  user_name?: string;

  constructor(e: List) {
    const r = parse_expr(e, Layer.DEFS);
    assign(this, r);
  }

  static readonly DEFS = [
    P.positional('ordinal', T.number),
    P.positional('canonical_name', T.string),
    P.positional('type', T.string),
    P.positional('user_name', T.string),
  ];
}

const STACKUP_LAYER_FIELDS = [
  str('type'),
  str('color'),
  str('material'),
  num('thickness'),
  num('epsilon_r'),
  num('loss_tangent'),
];

/**
 * One layer of the stackup. A dielectric made of several sheets lists the
 * further sheets after the word addsublayer, each with its own fields.
 */
export class StackupLayer {
  static readonly DEFS = [P.start('layer'), P.positional('name', T.string), ...STACKUP_LAYER_FIELDS];
  static readonly SUBLAYER_DEFS = STACKUP_LAYER_FIELDS;
  name?: string;
  type?: string;
  color?: string;
  material?: string;
  thickness?: number;
  epsilon_r?: number;
  loss_tangent?: number;
  sublayers?: { color?: string; material?: string; thickness?: number; epsilon_r?: number; loss_tangent?: number }[];

  constructor(expr: Expr) {
    const e = toList(expr);
    const cut = e.indexOf('addsublayer');
    assign(this, parse_expr(cut < 0 ? e : e.slice(0, cut), StackupLayer.DEFS));
    if (cut < 0) return;
    this.sublayers = [];
    let from = cut + 1;
    while (from <= e.length) {
      const next = e.indexOf('addsublayer', from);
      const end = next < 0 ? e.length : next;
      this.sublayers.push(parse_expr(e.slice(from, end), StackupLayer.SUBLAYER_DEFS));
      if (next < 0) break;
      from = next + 1;
    }
  }
}

export class Stackup {
  static readonly DEFS = [
    P.start('stackup'),
    P.collection('layers', 'layer', T.item(StackupLayer)),
    str('copper_finish'),
    bool('dielectric_constraints'),
    str('edge_connector'),
    bool('castellated_pads'),
    bool('edge_plating'),
  ];
  layers: StackupLayer[] = [];
  copper_finish?: string;
  dielectric_constraints = false;
  edge_connector?: string;
  castellated_pads = false;
  edge_plating = false;

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, Stackup.DEFS));
  }
}

const PLOT_FALSE = [
  'disableapertmacros', 'usegerberextensions', 'usegerberattributes', 'usegerberadvancedattributes',
  'creategerberjobfile', 'svguseinch', 'excludeedgelayer', 'plotframeref', 'viasonmask', 'useauxorigin',
  'pdf_single_document', 'dxfpolygonmode', 'dxfimperialunits', 'dxfusepcbnewfont', 'psnegative', 'psa4output',
  'plotreference', 'plotvalue', 'plotinvisibletext', 'sketchpadsonfab', 'subtractmaskfromsilk', 'plotpadnumbers',
  'hidednponfab', 'mirror',
];
const PLOT_TRUE = [
  'pdf_front_fp_property_popups', 'pdf_back_fp_property_popups', 'pdf_metadata', 'plot_black_and_white',
  'sketchdnponfab', 'crossoutdnponfab',
];
const PLOT_NUMBERS = [
  'gerberprecision', 'svgprecision', 'mode', 'hpglpennumber', 'hpglpenspeed', 'hpglpendiameter', 'outputformat',
  'drillshape', 'scaleselection', 'dashed_line_dash_ratio', 'dashed_line_gap_ratio',
];

export class PCBPlotParams {
  static readonly DEFS = [
    P.start('pcbplotparams'),
    P.pair('layerselection'),
    P.pair('plot_on_all_layers_selection'),
    ...[...PLOT_FALSE, ...PLOT_TRUE].map(bool),
    ...PLOT_NUMBERS.map(num),
    str('outputdirectory'),
  ];
  [field: string]: unknown;
  dashed_line_dash_ratio?: number;
  dashed_line_gap_ratio?: number;

  constructor(expr: Expr) {
    for (const f of PLOT_FALSE) this[f] = false;
    for (const f of PLOT_TRUE) this[f] = true;
    assign(this, parse_expr(expr, PCBPlotParams.DEFS));
  }
}

export class Setup {
  static readonly DEFS = [
    P.start('setup'),
    num('pad_to_mask_clearance'),
    num('solder_mask_min_width'),
    num('pad_to_paste_clearance'),
    num('pad_to_paste_clearance_ratio'),
    bool('allow_soldermask_bridges_in_footprints'),
    P.item('tenting', OptBoolPair),
    P.item('covering', OptBoolPair),
    P.item('plugging', OptBoolPair),
    bool('capping'),
    bool('filling'),
    P.vec2('aux_axis_origin'),
    P.vec2('grid_origin'),
    P.item('pcbplotparams', PCBPlotParams),
    P.item('stackup', Stackup),
  ];
  pad_to_mask_clearance?: number;
  solder_mask_min_width?: number;
  pad_to_paste_clearance?: number;
  pad_to_paste_clearance_ratio?: number;
  allow_soldermask_bridges_in_footprints = false;
  tenting?: OptBoolPair;
  covering?: OptBoolPair;
  plugging?: OptBoolPair;
  capping?: boolean;
  filling?: boolean;
  aux_axis_origin?: Vec2;
  grid_origin?: Vec2;
  pcbplotparams?: PCBPlotParams;
  stackup?: Stackup;

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, Setup.DEFS));
  }
}

const XY_OF = [P.vec2('xy')];
const PTS_OF = [P.list('pts', T.vec2)];

/**
 * A generated object of the router, such as a length-tuning pattern: its kind,
 * its parameters and the uuids of the tracks it made.
 */
export class Generated {
  static readonly DEFS = [
    P.start('generated'),
    str('uuid'),
    str('type'),
    str('name'),
    str('layer'),
    P.atom('locked'),
    P.object('base_line', undefined, PTS_OF),
    P.object('base_line_coupled', undefined, PTS_OF),
    P.object('origin', undefined, XY_OF),
    P.object('end', undefined, XY_OF),
    ...[
      'corner_radius_percent', 'last_diff_pair_gap', 'last_track_width', 'max_amplitude', 'min_amplitude',
      'min_spacing', 'target_length', 'target_length_max', 'target_length_min', 'target_skew', 'target_skew_max',
      'target_skew_min',
    ].map(num),
    ...['initial_side', 'last_netname', 'last_status', 'last_tuning', 'tuning_mode'].map(str),
    ...['override_custom_rules', 'rounded', 'single_sided'].map(bool),
    P.list('members', T.string),
  ];
  [field: string]: unknown;
  uuid?: string;
  type?: string;
  members?: string[];

  constructor(expr: Expr) {
    assign(this, parse_expr(expr, Generated.DEFS));
  }
}

export type BoardDrawing = Dimension | GrLine | GrCircle | GrArc | GrPoly | GrRect | GrText;
export type BoardTrack = LineSegment | ArcSegment | Via;

export class KicadPCB {
  static readonly DEFS = [
    P.start('kicad_pcb'),
    num('version'),
    str('generator'),
    str('generator_version'),
    P.object('general', null, [num('thickness'), bool('legacy_teardrops')]),
    P.item('paper', Paper),
    P.item('title_block', TitleBlock),
    P.list('layers', T.item(Layer)),
    P.item('setup', Setup),
    P.mapped_collection('properties', 'property', (p: Property) => p.name, T.item(Property)),
    P.collection('nets', 'net', T.item(Net)),
    P.collection('footprints', 'footprint', T.item(Footprint, OWNER)),
    P.collection('zones', 'zone', T.item(Zone, OWNER)),
    P.collection('tracks', 'segment', T.item(LineSegment, OWNER)),
    P.collection('tracks', 'arc', T.item(ArcSegment, OWNER)),
    P.collection('tracks', 'via', T.item(Via, OWNER)),
    P.collection('drawings', 'dimension', T.item(Dimension, OWNER)),
    P.collection('drawings', 'gr_line', T.item(GrLine, OWNER)),
    P.collection('drawings', 'gr_circle', T.item(GrCircle, OWNER)),
    P.collection('drawings', 'gr_arc', T.item(GrArc, OWNER)),
    P.collection('drawings', 'gr_poly', T.item(GrPoly, OWNER)),
    P.collection('drawings', 'gr_rect', T.item(GrRect, OWNER)),
    P.collection('drawings', 'gr_text', T.item(GrText, OWNER)),
    P.collection('groups', 'group', T.item(Group)),
    P.collection('generated', 'generated', T.item(Generated)),
    bool('embedded_fonts'),
    P.list('embedded_files', T.item(EmbeddedFile)),
  ];

  version?: number;
  generator?: string;
  generator_version?: string;
  general: { thickness?: number; legacy_teardrops?: boolean } = { thickness: 1.6, legacy_teardrops: false };
  paper?: Paper;
  title_block = new TitleBlock();
  layers: Layer[] = [];
  setup?: Setup;
  properties = new Map<string | undefined, Property>();
  nets: Net[] = [];
  footprints: Footprint[] = [];
  zones: Zone[] = [];
  tracks: BoardTrack[] = [];
  drawings: BoardDrawing[] = [];
  groups: Group[] = [];
  generated: Generated[] = [];
  embedded_fonts = false;
  embedded_files: EmbeddedFile[] = [];
  segments: (LineSegment | ArcSegment)[] = [];
  vias: Via[] = [];

  constructor(
    public filename: string,
    expr: Expr,
  ) {
    assign(this, parse_expr(expr, KicadPCB.DEFS, this));
    for (const t of this.tracks) {
      if (t instanceof Via) this.vias.push(t);
      else this.segments.push(t);
    }
    // stable sort; a net without a number (KiCad 10) compares equal to any net
    this.nets = this.nets
      .map((n, i) => [n, i] as const)
      .sort(([a, i], [b, j]) =>
        a.number === undefined || b.number === undefined || a.number === b.number ? i - j : a.number - b.number,
      )
      .map(([n]) => n);
  }

  get items(): unknown[] {
    return [...this.drawings, ...this.vias, ...this.segments, ...this.zones, ...this.footprints];
  }

  resolve_text_var(name: string): string | undefined {
    if (name === 'FILENAME') return this.filename;
    if (name === 'KICAD_VERSION') return 'Orvanta PCB Editor Alpha';
    const p = this.properties.get(name);
    if (p) return p.value;
    return this.title_block.resolve_text_var(name);
  }

  get edge_cuts_bbox(): BBox {
    const boxes: BBox[] = [];
    for (const d of this.drawings) {
      if (d instanceof GraphicItem && d.layer === 'Edge.Cuts') boxes.push(d.raw_bbox);
    }
    return BBox.combine(boxes);
  }

  find_footprint(id: string): Footprint | undefined {
    return this.footprints.find((f) => f.unique_id === id || f.reference === id);
  }

  get_netname_by_number(number: number): string | undefined {
    const at = this.nets[number];
    if (at && at.number === number) return at.name;
    return this.nets.find((n) => n.number === number)?.name;
  }

  get_net_number_by_name(name: string): number | undefined {
    return this.nets.find((n) => n.name === name)?.number;
  }

  resolve_net_name(ref: NetRef | undefined): string {
    if (typeof ref === 'string') return ref;
    if (typeof ref === 'number') return this.get_netname_by_number(ref) ?? '';
    return '';
  }
}

export { Paper, TitleBlock };

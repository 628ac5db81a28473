// Board painters: one item painter per kind of board and footprint item.

import { Angle, Arc as MathArc, BBox, Matrix3, Vec2 } from '../../base/math';
import { Logger } from '../../base/log';
import {
  ArcSegment, Dimension, Footprint, FpArc, FpCircle, FpLine, FpPoly, FpRect, FpText, GrArc, GrCircle, GrLine, GrPoly,
  GrRect, GrText, LineSegment, Pad, Poly, SymbolProperty, Via, Zone,
} from '../../kicad/board';
import type { Renderer } from '../../graphics/renderer';
import { Polygon, Polyline } from '../../graphics/shapes';
import { EDAText } from '../../kicad/text/eda-text';
import { StrokeFont } from '../../kicad/text/stroke-font';
import type { BoardTheme } from '../../themes/kicad-default';
import { DocumentPainter, ItemPainter } from '../base/painter';
import { StrokePainter } from '../base/stroke-painter';
import { ViewLayerNames, type ViewLayer } from '../base/view-layers';
import {
  copper_layers_between, CopperLayerNames, CopperVirtualLayerNames, LayerNames, virtual_layer_for, type LayerSet,
} from './layers';

export const canvas_log = new Logger('canvas');

function has_fill(fill: string | boolean | undefined): boolean {
  if (typeof fill === 'boolean') return fill;
  return !!fill && fill !== 'none' && fill !== 'no';
}

// Shared coordinate buffers: a renderer copies the coordinates it is given before it returns, so every
// shape of a kind is written into the same buffer.
const ORIGIN = new Vec2(0, 0);
const QUAD = new Float64Array(8);
const CLOSED_QUAD = new Float64Array(10);
const SEGMENT = new Float64Array(4);
const RECT = new Float64Array(10);
const ARC = { xy: new Float64Array(2 * 66) };

/** The segment from (x0, y0) to (x1, y1), written into the shared buffer. */
function segment(x0: number, y0: number, x1: number, y1: number): Float64Array {
  const l = SEGMENT;
  l[0] = x0;
  l[1] = y0;
  l[2] = x1;
  l[3] = y1;
  return l;
}

/** The four corners (x0, y0) to (x3, y3), written into the shared buffer. */
function quad(x0: number, y0: number, x1: number, y1: number, x2: number, y2: number, x3: number, y3: number) {
  const q = QUAD;
  q[0] = x0;
  q[1] = y0;
  q[2] = x1;
  q[3] = y1;
  q[4] = x2;
  q[5] = y2;
  q[6] = x3;
  q[7] = y3;
  return q;
}

/** The points of an arc's polyline, written into the shared buffer. */
function arc_coords(arc: MathArc): Float64Array {
  const n = arc.to_coords(ARC);
  return ARC.xy.subarray(0, 2 * n);
}

abstract class BoardItemPainter extends ItemPainter<BoardTheme> {}

class LinePainter extends BoardItemPainter {
  classes = [GrLine, FpLine];
  layers_for(i: GrLine) {
    return i.layer ? [i.layer] : [];
  }
  paint(layer: ViewLayer, i: GrLine) {
    if (StrokePainter.is_solid(i.stroke_params)) {
      this.gfx.line(segment(i.start.x, i.start.y, i.end.x, i.end.y), i.width, layer.color);
      return;
    }
    StrokePainter.line([i.start, i.end], i.width, i.stroke_params, (pts) =>
      this.gfx.line(new Polyline(pts, i.width, layer.color)));
  }
}

class RectPainter extends BoardItemPainter {
  classes = [GrRect, FpRect];
  layers_for(i: GrRect) {
    return i.layer ? [i.layer] : [];
  }
  paint(layer: ViewLayer, i: GrRect) {
    if (StrokePainter.is_solid(i.stroke_params)) {
      // start, (end x, start y), end, (start x, end y), start
      const r = RECT;
      r[0] = r[8] = r[6] = i.start.x;
      r[1] = r[9] = r[3] = i.start.y;
      r[2] = r[4] = i.end.x;
      r[5] = r[7] = i.end.y;
      // a filled rectangle of width 0 is its fill alone, as KiCad draws it
      if (i.width || !has_fill(i.fill)) this.gfx.line(r, i.width, layer.color);
      if (has_fill(i.fill)) this.gfx.polygon(r, layer.color);
      return;
    }
    const pts = [i.start, new Vec2(i.end.x, i.start.y), i.end, new Vec2(i.start.x, i.end.y), i.start];
    if (i.width || !has_fill(i.fill)) {
      StrokePainter.line(pts, i.width, i.stroke_params, (p) => this.gfx.line(new Polyline(p, i.width, layer.color)));
    }
    if (has_fill(i.fill)) this.gfx.polygon(new Polygon(pts, layer.color));
  }
}

class PolyPainter extends BoardItemPainter {
  classes = [Poly, GrPoly, FpPoly];
  layers_for(i: GrPoly) {
    return i.layer ? [i.layer] : [];
  }
  paint(layer: ViewLayer, i: GrPoly) {
    const pts = i.polyline;
    // a filled polygon of width 0 is its fill alone; an unfilled one is its outline, as thin as it goes
    if ((i.width || !has_fill(i.fill)) && pts.length) {
      StrokePainter.line([...pts, pts[0]!], i.width, i.stroke_params, (p) =>
        this.gfx.line(new Polyline(p, i.width, layer.color)));
    }
    if (has_fill(i.fill)) this.gfx.polygon(new Polygon(pts, layer.color));
  }
}

class ArcPainter extends BoardItemPainter {
  classes = [GrArc, FpArc];
  layers_for(i: GrArc) {
    return i.layer ? [i.layer] : [];
  }
  paint(layer: ViewLayer, i: GrArc) {
    this.gfx.line(arc_coords(i.arc), i.width, layer.color);
  }
}

class CirclePainter extends BoardItemPainter {
  classes = [GrCircle, FpCircle];
  layers_for(i: GrCircle) {
    return i.layer ? [i.layer] : [];
  }
  paint(layer: ViewLayer, i: GrCircle) {
    const r = i.end.sub(i.center).magnitude;
    if (has_fill(i.fill)) {
      // the pen is centred on the circle, so the filled disc ends half a pen width outside it
      this.gfx.circle(i.center, r + i.width / 2, layer.color);
    } else {
      const arc = new MathArc(i.center, r, new Angle(0), new Angle(Math.PI * 2), i.width);
      this.gfx.line(arc_coords(arc), i.width, layer.color);
    }
  }
}

class TraceSegmentPainter extends BoardItemPainter {
  classes = [LineSegment];
  layers_for(i: LineSegment) {
    return i.layer ? [i.layer] : [];
  }
  paint(layer: ViewLayer, i: LineSegment) {
    this.gfx.line(segment(i.start.x, i.start.y, i.end.x, i.end.y), i.width ?? 0, layer.color);
  }
}

class TraceArcPainter extends BoardItemPainter {
  classes = [ArcSegment];
  layers_for(i: ArcSegment) {
    return i.layer ? [i.layer] : [];
  }
  paint(layer: ViewLayer, i: ArcSegment) {
    const arc = MathArc.from_three_points(i.start, i.mid, i.end, i.width ?? 0);
    this.gfx.line(arc_coords(arc), arc.width, layer.color);
  }
}

class ViaPainter extends BoardItemPainter {
  classes = [Via];
  #pair(v: Via): [string, string] | null {
    const t = (v as { type?: string }).type;
    if ((t === 'blind' || t === 'buried' || t === 'micro') && v.layers && v.layers.length >= 2) {
      return [v.layers[0]!, v.layers[1]!];
    }
    return null;
  }
  layers_for(v: Via) {
    const pair = this.#pair(v);
    if (pair) {
      const out: string[] = [];
      for (const cu of copper_layers_between(pair[0], pair[1])) {
        out.push(virtual_layer_for(cu, CopperVirtualLayerNames.bb_via_holes));
        out.push(virtual_layer_for(cu, CopperVirtualLayerNames.bb_via_hole_walls));
      }
      return out;
    }
    return [LayerNames.via_holes, LayerNames.via_hole_walls];
  }
  paint(layer: ViewLayer, v: Via) {
    const pos = v.at?.position ?? new Vec2(0, 0);
    const size = v.size ?? 0;
    if (layer.name.endsWith('HoleWalls') || layer.name === ViewLayerNames.overlay) {
      this.gfx.circle(pos, size / 2, layer.color);
    } else if (layer.name.endsWith('Holes')) {
      this.gfx.circle(pos, (v.drill ?? 0) / 2, layer.color);
      const pair = this.#pair(v);
      const t = (v as { type?: string }).type;
      if (pair && (t === 'blind' || t === 'micro')) {
        const r = size / 2 - size / 8;
        const set = this.view_painter.layers as LayerSet;
        const c1 = set.by_name(pair[0])?.color;
        const c2 = set.by_name(pair[1])?.color;
        if (c1) this.gfx.arc(pos, r, Angle.from_degrees(250), Angle.from_degrees(290), size / 4, c1);
        if (c2) this.gfx.arc(pos, r, Angle.from_degrees(70), Angle.from_degrees(110), size / 4, c2);
      }
    }
  }
}

class ZonePainter extends BoardItemPainter {
  classes = [Zone];
  layers_for(z: Zone) {
    let names = z.layers?.length ? [...z.layers] : z.layer ? [z.layer] : [];
    if (names[0] === 'F&B.Cu') names = ['F.Cu', 'B.Cu', ...names.slice(1)];
    return names.map((n) => (CopperLayerNames.includes(n) ? virtual_layer_for(n, CopperVirtualLayerNames.zones) : n));
  }
  paint(layer: ViewLayer, z: Zone) {
    if (!z.filled_polygons) return;
    for (const p of z.filled_polygons) {
      if (layer.name !== ViewLayerNames.overlay && !(p.layer && layer.name.includes(p.layer))) continue;
      this.gfx.polygon(new Polygon(p.polyline, layer.color));
      if ((z.min_thickness ?? 0) > 0 && p.polyline.length > 2) {
        this.gfx.closed_line(p.polyline, z.min_thickness!, layer.color);
      }
    }
  }
}

const NETNAME_LAYERS: string[] = [LayerNames.pads_front_netname, LayerNames.pads_back_netname,
  LayerNames.pad_holes_netname];

// a net-name text: bold and centred, at (0, y) in the pad's turned frame
const NETNAME_TEXT = new EDAText('').attributes;
NETNAME_TEXT.bold = true;
const NETNAME_AT = new Vec2(0, 0);

class PadPainter extends BoardItemPainter {
  classes = [Pad];
  layers_for(pad: Pad) {
    const out: string[] = [];
    const add = (...n: string[]) => {
      for (const x of n) if (!out.includes(x)) out.push(x);
    };
    for (const l of pad.layers ?? []) {
      if (l === '*.Cu') add(LayerNames.pads_front, LayerNames.pads_back);
      else if (l === 'F.Cu') add(LayerNames.pads_front);
      else if (l === 'B.Cu') add(LayerNames.pads_back);
      else if (l === '*.Mask') add(LayerNames.f_mask, LayerNames.b_mask);
      else if (l === '*.Paste') add(LayerNames.f_paste, LayerNames.b_paste);
      else add(l);
    }
    switch (pad.type) {
      case 'thru_hole':
        add(LayerNames.pad_hole_walls, LayerNames.pad_holes_netname, LayerNames.pad_holes);
        break;
      case 'np_thru_hole':
        add(LayerNames.non_plated_holes);
        break;
      case 'smd':
        if (out.includes(LayerNames.pads_front)) add(LayerNames.pads_front_netname);
        else if (out.includes(LayerNames.pads_back)) add(LayerNames.pads_back_netname);
        break;
      case 'connect':
        break;
      default:
        canvas_log.warn(`Unhandled pad type "${pad.type}"`);
    }
    return out;
  }

  paint(layer: ViewLayer, pad: Pad) {
    const fp_rot = pad.parent?.at?.rotation ?? 0;
    const pos = pad.at?.position ?? new Vec2(0, 0);
    const rot = pad.at?.rotation ?? 0;
    const g = this.gfx;
    g.state.push();
    try {
      g.state.translate(pos.x, pos.y);
      // a turn by 0 leaves the matrix as it is (one by an angle that is not a number does not)
      if (fp_rot !== 0) g.state.rotate(-fp_rot);
      if (rot !== 0) g.state.rotate(rot);
      if (NETNAME_LAYERS.includes(layer.name)) this.#paint_netname(layer, pad, fp_rot, rot);
      else if (layer.name === LayerNames.pad_holes || layer.name === LayerNames.non_plated_holes) {
        this.#paint_hole(layer, pad);
      } else this.#paint_shape(layer, pad);
    } finally {
      g.state.pop();
    }
  }

  #paint_hole(layer: ViewLayer, pad: Pad) {
    const d = pad.drill;
    if (!d) return;
    if (!d.oval) {
      this.gfx.circle(new Vec2(0, 0), d.diameter / 2, layer.color);
      return;
    }
    const half = new Vec2(d.diameter / 2, (d.width || d.diameter) / 2);
    const w = Math.min(half.x, half.y);
    const l = half.sub(new Vec2(w, w));
    const c = d.offset ?? new Vec2(0, 0);
    this.gfx.line(new Polyline([c.sub(l), c.add(l)], 2 * w, layer.color));
  }

  #paint_shape(layer: ViewLayer, pad: Pad) {
    const g = this.gfx;
    if (pad.drill?.offset) g.state.translate(pad.drill.offset.x, pad.drill.offset.y);
    const sx = pad.size?.x ?? 0;
    const sy = pad.size?.y ?? 0;
    let shape = pad.shape;
    if (shape === 'custom' && pad.options?.anchor) shape = pad.options.anchor;
    const c = layer.color;
    // the renderer copies the coordinates it is given, so each shape fills the same few buffers
    switch (shape) {
      case 'circle':
        g.circle(ORIGIN, sx / 2, c);
        break;
      case 'rect': {
        const hx = sx * 0.5;
        const hy = sy * 0.5;
        g.polygon(quad(-hx, -hy, hx, -hy, hx, hy, -hx, hy), c);
        break;
      }
      case 'roundrect':
      case 'trapezoid': {
        const r = Math.min(sx, sy) * (pad.roundrect_rratio ?? 0);
        const hx = sx * 0.5 - r;
        const hy = sy * 0.5 - r;
        const dx = (pad.rect_delta?.x ?? 0) * 0.5;
        const dy = (pad.rect_delta?.y ?? 0) * 0.5;
        g.polygon(quad(-hx - dy, hy + dx, hx + dy, hy - dx, hx - dy, -hy + dx, -hx + dy, -hy - dx), c);
        // the outline through the same corners and back to the first rounds the corners; without
        // rounding (a trapezoid, a ratio of 0) the pad is the polygon alone
        if (r > 0) {
          const o = CLOSED_QUAD;
          o.set(QUAD);
          o[8] = QUAD[0]!;
          o[9] = QUAD[1]!;
          g.line(o, 2 * r, c);
        }
        break;
      }
      case 'oval': {
        const hx = sx * 0.5;
        const hy = sy * 0.5;
        const w = Math.min(hx, hy);
        const ex = hx - w;
        const ey = hy - w;
        if (ex === 0 && ey === 0) g.circle(ORIGIN, w, c);
        else g.line(segment(-ex, -ey, ex, ey), 2 * w, c);
        break;
      }
      default:
        canvas_log.warn(`Unknown pad shape "${pad.shape}"`);
    }
    if (pad.shape === 'custom' && pad.primitives) {
      for (const p of pad.primitives) this.view_painter.paint_item(layer, p);
    }
  }

  #paint_netname(layer: ViewLayer, pad: Pad, fp_rot: number, rot: number) {
    let net: string | undefined;
    if (pad.pintype?.includes('no_connect')) net = 'X';
    else if (pad.netname) net = pad.netname.slice(pad.netname.lastIndexOf('/') + 1);
    const number = pad.number ?? '';
    if (!net && !number) return;
    let size = (pad.size ?? new Vec2(0, 0)).copy();
    if ((fp_rot + 36000) % 180 !== 0) size = new Vec2(size.y, size.x);
    const limit = Math.min(size.x, size.y) * 1.1;
    if (size.x > limit && size.y > limit) size = new Vec2(limit, limit);
    let width_limit = size.x;
    let font_limit = size.y;
    let angle = -fp_rot;
    if (size.x < 0.95 * size.y) {
      angle += 90;
      [width_limit, font_limit] = [font_limit, width_limit];
    }
    font_limit = Math.min(font_limit, 10);
    // whole turns first, so that a huge angle takes no more steps than a small one
    const turned = within_turns(rot);
    angle = within_turns(angle);
    while (turned + angle > 90) angle -= 180;
    while (turned + angle <= -90) angle += 180;
    let net_offset = 0;
    let num_offset = 0;
    if (net && number) {
      font_limit /= 3;
      net_offset = font_limit / 1.4;
      num_offset = font_limit / 1.7;
    }
    const g = this.gfx;
    if (pad.drill?.offset) g.state.translate(pad.drill.offset.x, pad.drill.offset.y);
    if (angle !== 0) g.state.rotate(angle);
    const draw = (text: string, y: number) => {
      const n = [...text].length;
      const s = Math.min(font_limit, width_limit / Math.max(n, 3)) * 10000 * 0.95;
      // the font keeps nothing of the attributes, so every net-name text shares one set
      const a = NETNAME_TEXT;
      a.size.x = s;
      a.size.y = s;
      a.stroke_width = s / 8;
      a.mirrored = g.state.flipped;
      a.color = layer.color;
      NETNAME_AT.y = y * 10000;
      StrokeFont.default().draw(g, text, NETNAME_AT, a);
    };
    if (number) draw(number, -num_offset);
    if (net) draw(net, net_offset);
  }
}

class FootprintPainter extends BoardItemPainter {
  classes = [Footprint];
  // per footprint, its items by view layer name (in item order), made when the footprint's layers are
  // asked for, so that painting a layer does not ask every item again; dropped when a paint starts
  #by_layer = new WeakMap<Footprint, Map<string, unknown[]>>();

  forget(): void {
    this.#by_layer = new WeakMap();
  }

  #items_by_layer(fp: Footprint): Map<string, unknown[]> {
    let m = this.#by_layer.get(fp);
    if (!m) {
      m = new Map();
      for (const item of fp.items) {
        const names = this.view_painter.layers_for(item);
        for (let i = 0; i < names.length; i++) {
          const l = names[i]!;
          // each layer once, however often the item names it
          if (names.indexOf(l) < i) continue;
          const list = m.get(l);
          if (list) list.push(item);
          else m.set(l, [item]);
        }
      }
      this.#by_layer.set(fp, m);
    }
    return m;
  }

  layers_for(fp: Footprint) {
    return [...this.#items_by_layer(fp).keys()];
  }
  paint(layer: ViewLayer, fp: Footprint) {
    const g = this.gfx;
    const at = fp.at;
    g.state.push();
    try {
      g.state.translate(at?.position.x ?? 0, at?.position.y ?? 0);
      const turn = at?.rotation ?? 0;
      if (turn !== 0) g.state.rotate(turn);
      const overlay = layer.name === ViewLayerNames.overlay;
      const items = overlay ? fp.items : this.#items_by_layer(fp).get(layer.name) ?? [];
      for (const item of items) this.view_painter.paint_item(layer, item);
    } finally {
      g.state.pop();
    }
  }
}

/** Degrees beyond two turns either way brought within one turn (exactly: the remainder loses nothing). */
function within_turns(d: number): number {
  return Math.abs(d) > 720 ? d % 360 : d;
}

function upright(a: Angle): Angle {
  let d = within_turns(a.degrees);
  while (d > 90) d -= 180;
  while (d <= -90) d += 180;
  return Angle.from_degrees(d);
}

class GrTextPainter extends BoardItemPainter {
  classes = [GrText];
  layers_for(t: GrText) {
    return t.layer?.name ? [t.layer.name] : [];
  }
  paint(layer: ViewLayer, t: GrText) {
    if (t.hide || !t.shown_text) return;
    const g = this.gfx;
    g.state.push();
    try {
      if (t.render_cache) {
        for (const p of t.render_cache.polygons) g.polygon(new Polygon(p.polyline, layer.color));
        return;
      }
      const e = new EDAText(t.shown_text);
      e.apply_effects(t.effects);
      if (t.at) e.apply_at(t.at);
      e.attributes.color = layer.color;
      StrokeFont.default().draw(g, e.shown_text, e.text_pos, e.attributes);
    } finally {
      g.state.pop();
    }
  }
}

class FpTextPainter extends BoardItemPainter {
  classes = [FpText];
  layers_for(t: FpText) {
    return t.hide || !t.layer?.name ? [] : [t.layer.name];
  }
  paint(layer: ViewLayer, t: FpText) {
    if (!t.shown_text) return;
    const g = this.gfx;
    g.state.push();
    try {
      if (t.render_cache) {
        g.state.matrix = Matrix3.identity();
        for (const p of t.render_cache.polygons) g.polygon(new Polygon(p.polyline, layer.color));
        return;
      }
      const e = new EDAText(t.shown_text);
      e.apply_effects(t.effects);
      if (t.at) e.apply_at(t.at);
      e.attributes.keep_upright = !t.at?.unlocked;
      e.attributes.color = layer.color;
      const fp = t.parent instanceof Footprint ? t.parent : undefined;
      if (fp) {
        const rot = Angle.from_degrees(fp.at?.rotation ?? 0);
        e.text_pos = rot.rotate_point(e.text_pos, new Vec2(0, 0)).add((fp.at?.position ?? new Vec2(0, 0))
          .multiply(10000));
      }
      if (e.attributes.keep_upright) e.attributes.angle = upright(e.attributes.angle);
      g.state.matrix = Matrix3.identity();
      StrokeFont.default().draw(g, e.shown_text, e.text_pos, e.attributes);
    } finally {
      g.state.pop();
    }
  }
}

class PropertyTextPainter extends BoardItemPainter {
  classes = [SymbolProperty];
  layers_for(p: SymbolProperty) {
    return p.layer ? [p.layer] : [];
  }
  paint(layer: ViewLayer, p: SymbolProperty) {
    // a legacy hide flag inside the effects hides the property all the same
    if (p.hide || p.effects?.hide || !p.shown_text || !p.has_symbol_prop) return;
    const g = this.gfx;
    g.state.push();
    try {
      const e = new EDAText(p.shown_text);
      e.apply_effects(p.effects);
      e.apply_at(p.at);
      e.attributes.keep_upright = !p.at.unlocked;
      e.attributes.color = layer.color;
      if (e.attributes.keep_upright) e.attributes.angle = upright(e.attributes.angle);
      e.attributes.angle = e.attributes.angle.sub(Angle.from_degrees(p.parent?.at?.rotation ?? 0));
      // positions are relative to the footprint: drawn under the footprint's placement
      StrokeFont.default().draw(g, e.shown_text, e.text_pos, e.attributes);
    } finally {
      g.state.pop();
    }
  }
}

class DimensionPainter extends BoardItemPainter {
  classes = [Dimension];
  layers_for(d: Dimension) {
    return d.layer ? [d.layer] : [];
  }
  paint(layer: ViewLayer, d: Dimension) {
    const w = d.style?.thickness ?? 0.2;
    const pts = d.pts ?? [];
    const arrow = d.style?.arrow_length ?? 1.27;
    const line = (...p: Vec2[]) => this.gfx.line(new Polyline(p, w, layer.color));
    // two strokes of the arrow length at +-27.5 degrees about the direction back from the tip
    const arrowhead = (tip: Vec2, from: Vec2) => {
      const back = from.sub(tip).normalize().multiply(arrow);
      for (const deg of [27.5, -27.5]) line(tip, tip.add(Angle.from_degrees(deg).rotate_point(back)));
    };
    if (pts.length >= 2 && (d.type === 'orthogonal' || d.type === 'aligned')) {
      const [a, b] = [pts[0]!, pts[1]!];
      const h = d.height ?? 0;
      let off: Vec2;
      if (d.type === 'orthogonal') off = (d.orientation ?? 0) === 0 ? new Vec2(0, h) : new Vec2(h, 0);
      else off = b.sub(a).normal.normalize().multiply(h);
      const pa = d.type === 'orthogonal' && (d.orientation ?? 0) === 0 ? new Vec2(a.x, a.y + h)
        : d.type === 'orthogonal' ? new Vec2(a.x + h, a.y) : a.add(off);
      const pb = d.type === 'orthogonal' && (d.orientation ?? 0) === 0 ? new Vec2(b.x, a.y + h)
        : d.type === 'orthogonal' ? new Vec2(a.x + h, b.y) : b.add(off);
      const ext_off = d.style?.extension_offset ?? 0;
      const ext_h = d.style?.extension_height ?? 0;
      for (const [p, q] of [[a, pa], [b, pb]] as const) {
        const dir = q.sub(p).normalize();
        const start = p.add(dir.multiply(ext_off));
        const len = q.sub(p).magnitude - ext_off + ext_h;
        this.gfx.line(new Polyline([start, start.add(dir.multiply(len))], w, layer.color));
      }
      this.gfx.line(new Polyline([pa, pb], w, layer.color));
      for (const [tip, from] of [[pa, pb], [pb, pa]] as const) {
        const back = from.sub(tip).normalize().multiply(arrow);
        for (const deg of [27.5, -27.5]) {
          this.gfx.line(new Polyline([tip, tip.add(Angle.from_degrees(deg).rotate_point(back))], w, layer.color));
        }
      }
    } else if (pts.length >= 2 && d.type === 'center') {
      const c = pts[0]!;
      const arm = pts[1]!.sub(c);
      const across = Angle.from_degrees(90).rotate_point(arm);
      line(c.sub(arm), c.add(arm));
      line(c.sub(across), c.add(across));
    } else if (pts.length >= 2 && d.type === 'radial') {
      const [c, end] = [pts[0]!, pts[1]!];
      line(c.sub(new Vec2(arrow, 0)), c.add(new Vec2(arrow, 0)));
      line(c.sub(new Vec2(0, arrow)), c.add(new Vec2(0, arrow)));
      const knee = end.add(end.sub(c).normalize().multiply(d.leader_length ?? 0));
      line(end, knee);
      const text = this.#text_place(d);
      const cut = text ? text.box.intersect_segment(knee, text.position) : null;
      if (cut) line(knee, cut);
      arrowhead(end, knee);
    } else if (pts.length >= 2 && d.type === 'leader') {
      const [start, end] = [pts[0]!, pts[1]!];
      const from = start.add(end.sub(start).normalize().multiply(d.style?.extension_offset ?? 0));
      line(from, end);
      const text = this.#text_place(d);
      if (text) {
        const box = text.box.grow(text.width / 2, text.thickness * 2);
        const cut = box.intersect_segment(end, text.position);
        if (cut) line(end, cut);
        if (d.style?.text_frame === 1) this.gfx.line(Polyline.from_BBox(box, w, layer.color));
        else if (d.style?.text_frame === 2) {
          this.gfx.arc(box.center, box.w / 2 - text.thickness / 2, new Angle(0), new Angle(Math.PI * 2), w,
            layer.color);
        }
      }
      arrowhead(from, end);
    }
    if (d.gr_text) this.view_painter.paint_item(layer, d.gr_text);
  }

  /** The dimension text's position and box (turned with the text) in millimetres, its glyph width and pen. */
  #text_place(d: Dimension): { position: Vec2; box: BBox; width: number; thickness: number } | null {
    const t = d.gr_text;
    if (!t || t.hide || !t.shown_text || !t.at) return null;
    const e = new EDAText(t.shown_text);
    e.apply_effects(t.effects);
    e.apply_at(t.at);
    const b = e.get_text_box();
    const corners = [b.top_left, b.top_right, b.bottom_right, b.bottom_left]
      .map((c) => e.text_angle.rotate_point(c, e.text_pos).multiply(1 / 10000));
    return { position: t.at.position, box: BBox.from_points(corners), width: e.text_width / 10000,
      thickness: e.text_thickness / 10000 };
  }
}

export class BoardPainter extends DocumentPainter<BoardTheme> {
  readonly #footprints: FootprintPainter;

  constructor(gfx: Renderer, layers: LayerSet, theme: BoardTheme) {
    super(gfx, layers, theme);
    this.#footprints = new FootprintPainter(this, gfx);
    this.painter_list = [
      new LinePainter(this, gfx),
      new RectPainter(this, gfx),
      new PolyPainter(this, gfx),
      new ArcPainter(this, gfx),
      new CirclePainter(this, gfx),
      new TraceSegmentPainter(this, gfx),
      new TraceArcPainter(this, gfx),
      new ViaPainter(this, gfx),
      new ZonePainter(this, gfx),
      new PadPainter(this, gfx),
      this.#footprints,
      new GrTextPainter(this, gfx),
      new FpTextPainter(this, gfx),
      new PropertyTextPainter(this, gfx),
      new DimensionPainter(this, gfx),
    ];
  }

  override paint(document: Parameters<DocumentPainter['paint']>[0]): void {
    this.#footprints.forget();
    super.paint(document);
  }
}


// Schematic painters: symbols with their pins and fields, graphics, wires, labels and sheets.

import { Angle, Arc as MathArc, BBox, Matrix3, Vec2 } from '../../base/math';
import { Color } from '../../base/color';
import {
  Arc, Bus, BusEntry, Circle, DirectiveLabel, GlobalLabel, HierarchicalLabel, Junction, LibSymbol, LibText, NetLabel,
  NoConnect, PinInstance, Polyline, Property, Rectangle, RuleArea, SchematicSheet, SchematicSymbol, Text, Wire,
  type GraphicItem, type KicadSch, type PinDefinition,
} from '../../kicad/schematic';
import type { Effects, Stroke } from '../../kicad/common';
import { NullRenderer } from '../../graphics/null-renderer';
import type { Renderer } from '../../graphics/renderer';
import { Polygon, Polyline as PolylineShape } from '../../graphics/shapes';
import { EDAText } from '../../kicad/text/eda-text';
import { LibText as LibTextItem } from '../../kicad/text/lib-text';
import { SchField } from '../../kicad/text/sch-field';
import { SchText } from '../../kicad/text/sch-text';
import { round_half_up, type HAlign, type VAlign } from '../../kicad/text/font';
import { StrokeFont } from '../../kicad/text/stroke-font';
import type { SchematicTheme } from '../../themes/kicad-default';
import { DocumentPainter, ItemPainter } from '../base/painter';
import { StrokePainter } from '../base/stroke-painter';
import type { ViewLayer } from '../base/view-layers';
import { LayerNames, LayerSet } from './layers';

export const Defaults = {
  line_width: 0.1524,
  wire_width: 0.1524,
  bus_width: 0.3048,
  noconnect_size: 1.2192,
  pin_decoration_size: 0.635,
  target_pin_radius: 0.381,
  text_offset_ratio: 0.15,
  label_size_ratio: 0.375,
  pin_text_margin: 0.6096 * 0.15,
};

export class SymbolTransform {
  constructor(
    public matrix: Matrix3,
    public position: Vec2,
    public rotations: number,
    public mirror_x: boolean,
    public mirror_y: boolean,
  ) {}
}

const ROTATIONS: Record<number, [number, number[]]> = {
  0: [0, [1, 0, 0, 0, -1, 0, 0, 0, 1]],
  90: [1, [0, -1, 0, -1, 0, 0, 0, 0, 1]],
  180: [2, [-1, 0, 0, 0, 1, 0, 0, 0, 1]],
  270: [3, [0, 1, 0, 1, 0, 0, 0, 0, 1]],
};

export function symbol_transform(s: SchematicSymbol): SymbolTransform {
  const angle = s.at?.rotation ?? 0;
  const r = ROTATIONS[angle];
  if (!r) throw new Error(`unexpected rotation ${angle}`);
  const e = [...r[1]];
  const mx = s.mirror === 'x';
  const my = s.mirror === 'y';
  if (my) {
    e[0] = -e[0]!;
    e[3] = -e[3]!;
  }
  if (mx) {
    e[1] = -e[1]!;
    e[4] = -e[4]!;
  }
  return new SymbolTransform(new Matrix3(e), s.at?.position ?? new Vec2(0, 0), r[0], mx, my);
}

abstract class SchItemPainter extends ItemPainter<SchematicTheme> {
  get sch(): SchematicPainter {
    return this.view_painter as SchematicPainter;
  }
  dim(c: Color): Color {
    if (!this.sch.current_symbol?.dnp) return c;
    return c.desaturate().mix(this.theme.background, 0.5);
  }
  base_width(): number {
    return this.gfx.state.stroke_width || Defaults.line_width;
  }
  stroke_of(layer: ViewLayer, stroke: Stroke | undefined): { width: number; color: Color } | null {
    if (!stroke || stroke.type === 'none') return null;
    let w = stroke.width;
    if (w < 0) return null;
    if (!w) w = this.base_width();
    const own = stroke.color;
    const c = own && !own.is_transparent_black ? own
      : layer.name === LayerNames.symbol_foreground ? this.theme.component_outline : this.theme.note;
    return { width: w, color: this.dim(c) };
  }
  fill_of(layer: ViewLayer, item: GraphicItem): Color | null {
    const t = item.fill?.type;
    if (!t || t === 'none') return null;
    if (t === 'background') {
      return layer.name === LayerNames.symbol_background ? this.dim(this.theme.component_body) : null;
    }
    if (t === 'outline') return this.dim(this.theme.component_outline);
    if (t === 'color') return item.fill?.color ? this.dim(item.fill.color) : null;
    return null;
  }
  draw_text(text: string, pos: Vec2, effects: Effects | undefined, color: Color, angle: number,
    h?: HAlign, v?: VAlign): EDAText {
    const e = new EDAText(text);
    if (effects) e.apply_effects(effects);
    e.text_pos = pos.multiply(10000);
    e.attributes.angle = Angle.from_degrees(angle);
    if (h) e.attributes.h_align = h;
    if (v) e.attributes.v_align = v;
    e.attributes.color = color;
    // the font sets the state's stroke width in its own units: that stays with this text
    this.gfx.state.push();
    try {
      StrokeFont.default().draw(this.gfx, text, e.text_pos, e.attributes);
    } finally {
      this.gfx.state.pop();
    }
    return e;
  }
}

class RectanglePainter extends SchItemPainter {
  classes = [Rectangle];
  layers_for() {
    return [LayerNames.notes];
  }
  paint(layer: ViewLayer, r: Rectangle) {
    const pts = [r.start, new Vec2(r.end.x, r.start.y), r.end, new Vec2(r.start.x, r.end.y), r.start];
    const fill = this.fill_of(layer, r);
    if (fill) this.gfx.polygon(new Polygon(pts, fill));
    const s = this.stroke_of(layer, r.stroke);
    if (s) this.gfx.line(new PolylineShape(pts, s.width, s.color));
  }
}

class PolylinePainter extends SchItemPainter {
  classes = [Polyline];
  layers_for() {
    return [LayerNames.notes];
  }
  paint(layer: ViewLayer, p: Polyline) {
    const fill = this.fill_of(layer, p);
    if (fill) this.gfx.polygon(new Polygon(p.pts, fill));
    const s = this.stroke_of(layer, p.stroke);
    if (s) StrokePainter.line(p.pts, s.width, p.stroke_params, (pts) =>
      this.gfx.line(new PolylineShape(pts, s.width, s.color)));
  }
}

class CirclePainter extends SchItemPainter {
  classes = [Circle];
  layers_for() {
    return [LayerNames.notes];
  }
  paint(layer: ViewLayer, c: Circle) {
    const fill = this.fill_of(layer, c);
    if (fill) this.gfx.circle(c.center, c.radius, fill);
    const s = this.stroke_of(layer, c.stroke);
    if (s) this.gfx.arc(c.center, c.radius, new Angle(0), new Angle(Math.PI * 2), s.width, s.color);
  }
}

class ArcPainter extends SchItemPainter {
  classes = [Arc];
  layers_for() {
    return [LayerNames.notes];
  }
  paint(layer: ViewLayer, a: Arc) {
    const arc = MathArc.from_three_points(a.start, a.mid, a.end, 1);
    const fill = this.fill_of(layer, a);
    if (fill) this.gfx.polygon(new Polygon(arc.to_polygon(), fill));
    const s = this.stroke_of(layer, a.stroke);
    if (s) this.gfx.line(new PolylineShape(arc.to_polyline(), s.width, s.color));
  }
}

class RuleAreaPainter extends SchItemPainter {
  classes = [RuleArea];
  layers_for() {
    return [LayerNames.notes];
  }
  paint(layer: ViewLayer, r: RuleArea) {
    const p = r.polyline;
    if (!p || !p.pts.length) return;
    const pts = [...p.pts, p.pts[0]!];
    const fill = this.fill_of(layer, p);
    if (fill) this.gfx.polygon(new Polygon(pts, fill));
    const st = p.stroke;
    const w = st?.width || this.base_width();
    const c = st?.color && !st.color.is_transparent_black ? st.color : this.theme.rule_area;
    StrokePainter.line(pts, w, p.stroke_params, (q) => this.gfx.line(new PolylineShape(q, w, this.dim(c))));
  }
}

class WirePainter extends SchItemPainter {
  classes = [Wire];
  layers_for() {
    return [LayerNames.wire];
  }
  paint(_l: ViewLayer, w: Wire) {
    this.gfx.line(new PolylineShape(w.pts, this.base_width(), this.theme.wire));
  }
}

class BusPainter extends SchItemPainter {
  classes = [Bus];
  layers_for() {
    return [LayerNames.wire];
  }
  paint(_l: ViewLayer, b: Bus) {
    this.gfx.line(new PolylineShape(b.pts, Defaults.bus_width, this.theme.bus));
  }
}

class BusEntryPainter extends SchItemPainter {
  classes = [BusEntry];
  layers_for() {
    return [LayerNames.junction];
  }
  paint(_l: ViewLayer, b: BusEntry) {
    const p = b.at?.position ?? new Vec2(0, 0);
    this.gfx.line(new PolylineShape([p, p.add(b.size ?? new Vec2(0, 0))], 0.1524, this.theme.wire));
  }
}

class JunctionPainter extends SchItemPainter {
  classes = [Junction];
  layers_for() {
    return [LayerNames.junction];
  }
  paint(_l: ViewLayer, j: Junction) {
    this.gfx.circle(j.at?.position ?? new Vec2(0, 0), (j.diameter || 1) / 2, this.theme.junction);
  }
}

class NoConnectPainter extends SchItemPainter {
  classes = [NoConnect];
  layers_for() {
    return [LayerNames.junction];
  }
  paint(_l: ViewLayer, n: NoConnect) {
    const p = n.at?.position ?? new Vec2(0, 0);
    const h = Defaults.noconnect_size / 2;
    const c = this.theme.no_connect;
    this.gfx.line(new PolylineShape([p.add(new Vec2(-h, -h)), p.add(new Vec2(h, h))], 0.1524, c));
    this.gfx.line(new PolylineShape([p.add(new Vec2(h, -h)), p.add(new Vec2(-h, h))], 0.1524, c));
  }
}

class TextPainter extends SchItemPainter {
  classes = [Text];
  layers_for() {
    return [LayerNames.notes];
  }
  paint(_l: ViewLayer, t: Text) {
    if (t.effects.hide || !t.shown_text) return;
    const own = t.effects.font.color;
    const c = this.dim(own && !own.is_transparent_black ? own : this.theme.note);
    // the placement's spin keeps the text readable; the justification written with it wins
    const e = new SchText(t.shown_text);
    if (t.at) e.apply_at(t.at);
    e.apply_effects(t.effects);
    e.attributes.color = c;
    this.gfx.state.push();
    try {
      StrokeFont.default().draw(this.gfx, e.shown_text, e.text_pos, e.attributes);
    } finally {
      this.gfx.state.pop();
    }
  }
}

class LibTextPainter extends SchItemPainter {
  classes = [LibText];
  layers_for() {
    return [LayerNames.symbol_foreground];
  }
  paint(_l: ViewLayer, t: LibText) {
    if (t.effects.hide || !t.shown_text) return;
    const tr = this.sch.current_transform;
    const e = new LibTextItem(t.shown_text);
    e.apply_effects(t.effects);
    if (t.at) e.apply_at(t.at);
    if (tr) e.apply_symbol_transformations(tr.position, tr.rotations, tr.mirror_x, tr.mirror_y);
    e.attributes.color = this.dim(this.theme.component_outline);
    const at = e.world_pos;
    e.v_align = 'center';
    this.gfx.state.push();
    try {
      this.gfx.state.matrix = Matrix3.identity();
      StrokeFont.default().draw(this.gfx, e.shown_text, at, e.attributes);
    } finally {
      this.gfx.state.pop();
    }
  }
}

type Orientation = 'right' | 'up' | 'left' | 'down';
const ORIENT: Record<number, Orientation> = { 0: 'right', 90: 'up', 180: 'left', 270: 'down' };
const TURN: Record<Orientation, Orientation> = { right: 'up', up: 'left', left: 'down', down: 'right' };

export function pin_placement(def: PinDefinition, tr: SymbolTransform | null): { pos: Vec2; orientation: Orientation } {
  const angle = def.at?.rotation ?? 0;
  let orientation = ORIENT[angle];
  if (!orientation) throw new Error(`Unexpected pin angle ${angle}`);
  let pos = (def.at?.position ?? new Vec2(0, 0)).copy();
  if (tr) {
    for (let i = 0; i < tr.rotations; i++) {
      pos = Angle.from_degrees(-90).rotate_point(pos, new Vec2(0, 0));
      orientation = TURN[orientation];
    }
    if (tr.mirror_x) {
      pos = new Vec2(pos.x, -pos.y);
      if (orientation === 'up') orientation = 'down';
      else if (orientation === 'down') orientation = 'up';
    }
    if (tr.mirror_y) {
      pos = new Vec2(-pos.x, pos.y);
      if (orientation === 'left') orientation = 'right';
      else if (orientation === 'right') orientation = 'left';
    }
    pos = new Vec2(tr.position.x + pos.x, tr.position.y - pos.y);
  } else {
    pos = new Vec2(pos.x, -pos.y);
  }
  return { pos, orientation };
}

class PinPainter extends SchItemPainter {
  classes = [PinInstance];
  layers_for() {
    return [LayerNames.symbol_pin, LayerNames.symbol_foreground, LayerNames.interactive];
  }
  paint(layer: ViewLayer, pin: PinInstance) {
    const def = pin.definition;
    if (!def || def.hide) return;
    const { pos, orientation } = pin_placement(def, this.sch.current_transform);
    const color = this.dim(this.theme.pin);
    const g = this.gfx;
    g.state.push();
    try {
      g.state.matrix = Matrix3.identity();
      g.state.stroke = color;
      if (layer.name === LayerNames.symbol_pin || layer.name === LayerNames.interactive) {
        this.#shape(def, pos, orientation);
      } else if (layer.name === LayerNames.symbol_foreground) {
        this.#texts(pin, def, pos, orientation, color);
      }
    } finally {
      g.state.pop();
    }
  }

  #shape(def: PinDefinition, pos: Vec2, o: Orientation) {
    const L = def.length ?? 0;
    const r = Defaults.pin_decoration_size;
    const D = 2 * r;
    const w = this.base_width();
    const line = (...pts: Vec2[]) => this.gfx.line(pts, w);
    let p0: Vec2;
    let d: Vec2;
    switch (o) {
      case 'up': p0 = new Vec2(pos.x, pos.y - L); d = new Vec2(0, 1); break;
      case 'down': p0 = new Vec2(pos.x, pos.y + L); d = new Vec2(0, -1); break;
      case 'left': p0 = new Vec2(pos.x - L, pos.y); d = new Vec2(1, 0); break;
      default: p0 = new Vec2(pos.x + L, pos.y); d = new Vec2(-1, 0);
    }
    const horizontal = d.y === 0;
    const v = (x: number, y: number) => new Vec2(x, y);
    const clock = () => horizontal
      ? line(p0.add(v(0, r)), p0.add(v(-d.x * r, 0)), p0.add(v(0, -r)))
      : line(p0.add(v(r, 0)), p0.add(v(0, -d.y * r)), p0.add(v(-r, 0)));
    const low_in = () => horizontal
      ? line(p0.add(v(d.x * D, 0)), p0.add(v(d.x * D, -D)), p0)
      : line(p0.add(v(0, d.y * D)), p0.add(v(-D, d.y * D)), p0);
    if (def.type === 'no_connect') {
      line(p0, pos);
      const t = Defaults.target_pin_radius;
      line(pos.add(v(-t, -t)), pos.add(v(t, t)));
      line(pos.add(v(t, -t)), pos.add(v(-t, t)));
      return;
    }
    switch (def.shape) {
      case 'line':
        line(p0, pos);
        break;
      case 'inverted':
      case 'inverted_clock':
        this.gfx.arc(p0.add(d.multiply(r)), r, new Angle(0), new Angle(Math.PI * 2), w);
        line(p0.add(d.multiply(D)), pos);
        if (def.shape === 'inverted_clock') clock();
        break;
      case 'clock':
        line(p0, pos);
        clock();
        break;
      case 'clock_low':
      case 'edge_clock_high':
        line(p0, pos);
        clock();
        low_in();
        break;
      case 'input_low':
        line(p0, pos);
        low_in();
        break;
      case 'output_low':
        line(p0, pos);
        if (horizontal) line(p0.sub(v(0, D)), p0.add(v(d.x * D, 0)));
        else line(p0.sub(v(D, 0)), p0.add(v(0, d.y * D)));
        break;
      case 'non_logic': {
        line(p0, pos);
        const a = v(d.x + d.y, d.y - d.x).multiply(r);
        const b = v(d.x - d.y, d.y + d.x).multiply(r);
        line(p0.sub(a), p0.add(a));
        line(p0.sub(b), p0.add(b));
        break;
      }
    }
  }

  #texts(pin: PinInstance, def: PinDefinition, pos: Vec2, o: Orientation, color: Color) {
    const lib = def.parent?.root ?? def.parent;
    const alt = pin.alternate;
    const name = alt || def.name.text;
    const number = def.number.text;
    const show_name = !lib?.pin_names.hide && !!name && name !== '~';
    const show_number = !lib?.pin_numbers.hide && !!number && number !== '~';
    const L = def.length ?? 0;
    const pin_t = 0.1524;
    const num_t = def.number.effects.font.thickness || pin_t;
    const name_t = def.name.effects.font.thickness || pin_t;
    const margin = Defaults.pin_text_margin;
    const offset = lib?.pin_names.offset ?? 0;
    type Place = { off: Vec2; h: HAlign; v: VAlign };
    const inside = (): Place => ({ off: new Vec2(offset - name_t / 2 + L, 0), h: 'left', v: 'center' });
    const above = (t: number): Place => ({ off: new Vec2(L / 2, -(margin + pin_t / 2 + t / 2)), h: 'center',
      v: 'bottom' });
    const below = (t: number): Place => ({ off: new Vec2(L / 2, margin + pin_t / 2 + t / 2), h: 'center',
      v: 'top' });
    let name_place: Place;
    let num_place: Place;
    if (offset > 0) {
      name_place = inside();
      num_place = above(num_t);
    } else {
      name_place = above(name_t);
      num_place = below(name_t);
    }
    const turn = (p: Place): Place => {
      const { x, y } = p.off;
      switch (o) {
        case 'left': return { off: new Vec2(-x, y), h: p.h === 'left' ? 'right' : p.h, v: p.v };
        case 'up': return { off: new Vec2(y, -x), h: p.h, v: p.v };
        case 'down': return { off: new Vec2(y, x), h: p.h === 'left' ? 'right' : p.h, v: p.v };
        default: return p;
      }
    };
    const angle = o === 'up' || o === 'down' ? 90 : 0;
    if (show_name) {
      const p = turn(name_place);
      this.draw_text(name, pos.add(p.off), def.name.effects, color, angle, p.h, p.v);
    }
    if (show_number) {
      const p = turn(num_place);
      this.draw_text(number, pos.add(p.off), def.number.effects, color, angle, p.h, p.v);
    }
  }
}

class LibSymbolPainter extends SchItemPainter {
  classes = [LibSymbol];
  layers_for() {
    return [LayerNames.symbol_background, LayerNames.symbol_foreground, LayerNames.symbol_field];
  }
  paint(layer: ViewLayer, s: LibSymbol, body_style = 1) {
    const names: string[] = [LayerNames.symbol_background, LayerNames.symbol_foreground, LayerNames.interactive];
    if (!names.includes(layer.name)) return;
    const unit = this.sch.current_symbol?.unit ?? 1;
    for (const u of [0, unit]) {
      for (const sub of s.units.get(u) ?? []) {
        if (sub.style > 0 && sub.style !== body_style) continue;
        for (const d of sub.drawings) this.sch.paint_item(layer, d);
      }
      if (unit === 0) break;
    }
  }
}

/** Letters of a unit number: 1 is A, 26 is Z, 27 is AA. */
function unit_letters(unit: number): string {
  let s = '';
  let n = unit;
  while (n > 0) {
    n--;
    s = String.fromCharCode(65 + (n % 26)) + s;
    n = Math.floor(n / 26);
  }
  return s;
}

class PropertyPainter extends SchItemPainter {
  classes = [Property];
  layers_for() {
    return [LayerNames.symbol_field, LayerNames.interactive];
  }
  paint(layer: ViewLayer, p: Property) {
    const effects = p.effects;
    if (p.hide || effects?.hide || !p.shown_text) return;
    const sheet = p.parent instanceof SchematicSheet;
    let color = sheet ? this.theme.sheet_fields : this.theme.fields;
    const own = effects?.font.color;
    if (own && !own.is_transparent_black) color = own;
    else if (p.name === 'Reference') color = this.theme.reference;
    else if (p.name === 'Value') color = this.theme.value;
    else if (p.name === 'Sheet name' || p.name === 'Sheetname') color = this.theme.sheet_name;
    else if (p.name === 'Sheet file' || p.name === 'Sheetfile') color = this.theme.sheet_filename;
    color = this.dim(color);
    let text = p.shown_text;
    const sym = p.parent instanceof SchematicSymbol ? p.parent : undefined;
    if (sym && p.name === 'Reference' && sym.unit && (sym.lib_symbol?.unit_count ?? 1) > 1) {
      text += unit_letters(sym.unit);
    }
    const tr = sym ? this.sch.current_transform ?? symbol_transform(sym) : null;
    const parent_pos = (tr?.position ?? new Vec2(0, 0)).multiply(10000);
    const m = tr?.matrix ?? Matrix3.identity();
    const e = new SchField(text, { position: parent_pos, transform: m, is_symbol: !!sym });
    if (effects) e.apply_effects(effects);
    const at = p.at;
    e.attributes.angle = Angle.from_degrees(at?.rotation ?? 0);
    // the field is kept in the symbol's own frame
    const world = (at?.position ?? new Vec2(0, 0)).multiply(10000);
    e.text_pos = m.inverse().transform(world.sub(parent_pos)).add(parent_pos);
    const bbox = e.bounding_box;
    const rotation = e.draw_rotation.degrees;
    if (layer.name === LayerNames.interactive) {
      const b = bbox.scale(0.0001);
      this.gfx.line(new PolylineShape([b.top_left, b.top_right, b.bottom_right, b.bottom_left, b.top_left], 0.1,
        Color.white));
      return;
    }
    e.attributes.h_align = 'center';
    e.attributes.v_align = 'center';
    e.attributes.angle = Angle.from_degrees(rotation);
    e.attributes.stroke_width = e.get_effective_text_thickness(0.1524 * 10000);
    e.attributes.color = color;
    this.gfx.state.push();
    try {
      this.gfx.state.matrix = Matrix3.identity();
      StrokeFont.default().draw(this.gfx, e.shown_text, bbox.center, e.attributes);
    } finally {
      this.gfx.state.pop();
    }
  }
}

class SchematicSymbolPainter extends SchItemPainter {
  classes = [SchematicSymbol];
  layers_for(s: SchematicSymbol) {
    const out: string[] = [LayerNames.interactive, LayerNames.symbol_foreground, LayerNames.symbol_background,
      LayerNames.symbol_field, LayerNames.symbol_pin];
    if (s.dnp) out.push(LayerNames.marks);
    return out;
  }
  paint(layer: ViewLayer, s: SchematicSymbol) {
    const lib = s.lib_symbol;
    if (layer.name === LayerNames.interactive && lib?.power) return;
    const tr = symbol_transform(s);
    const sch = this.sch;
    sch.current_symbol = s;
    sch.current_transform = tr;
    try {
      if (lib) {
        const g = this.gfx;
        g.state.push();
        try {
          g.state.matrix = Matrix3.translation(tr.position.x, tr.position.y);
          g.state.multiply(tr.matrix);
          sch.paint_item(layer, lib, s.convert ?? s.body_style ?? 1);
        } finally {
          g.state.pop();
        }
      }
      const pin_layers: string[] = [LayerNames.symbol_pin, LayerNames.symbol_foreground, LayerNames.interactive];
      if (pin_layers.includes(layer.name)) {
        const pins = s.unit ? s.pins.filter((p) => !p.unit || p.unit === s.unit) : s.pins;
        for (const p of pins) sch.paint_item(layer, p);
      }
      if (layer.name === LayerNames.symbol_field || layer.name === LayerNames.interactive) {
        for (const p of s.properties.values()) sch.paint_item(layer, p);
      }
      if (layer.name === LayerNames.marks && s.dnp) {
        const b = measure_symbol(s, this.theme);
        const w = 3 * 0.1524;
        this.gfx.line(new PolylineShape([b.top_left, b.bottom_right], w, this.theme.erc_error));
        this.gfx.line(new PolylineShape([b.bottom_left, b.top_right], w, this.theme.erc_error));
      }
    } finally {
      sch.current_symbol = null;
      sch.current_transform = null;
    }
  }
}

function measure_symbol(s: SchematicSymbol, theme: SchematicTheme): BBox {
  const gfx = new NullRenderer();
  const layers = new LayerSet(theme);
  const painter = new SchematicPainter(gfx, layers, theme);
  const boxes: BBox[] = [];
  for (const name of [LayerNames.symbol_foreground, LayerNames.symbol_background, LayerNames.symbol_pin]) {
    const l = layers.by_name(name)!;
    gfx.start_layer(name);
    gfx.start_bbox();
    const was = s.dnp;
    s.dnp = false;
    try {
      painter.paint_item(l, s);
    } finally {
      s.dnp = was;
    }
    boxes.push(gfx.end_bbox(s));
    gfx.end_layer();
  }
  return BBox.combine(boxes);
}

abstract class LabelPainter extends SchItemPainter {
  layers_for() {
    return [LayerNames.label];
  }
  abstract color(): Color;
  text_offset(e: EDAText, _l: NetLabel | GlobalLabel | HierarchicalLabel): Vec2 {
    const dist = round_half_up(round_half_up(0.15 * e.text_size.x) + e.get_effective_text_thickness());
    return e.text_angle.is_vertical() ? new Vec2(-dist, 0) : new Vec2(0, -dist);
  }
  outline(_e: EDAText, _l: NetLabel | GlobalLabel | HierarchicalLabel): Vec2[] | null {
    return null;
  }
  setup(e: EDAText, _l: NetLabel | GlobalLabel | HierarchicalLabel): void {
    void e;
  }
  paint(_layer: ViewLayer, l: NetLabel | GlobalLabel | HierarchicalLabel) {
    if (l.effects.hide) return;
    // the label's spin: angle 0 or 90, aligned to the end the label reads from
    const e = new SchText(l.shown_text);
    e.apply_effects(l.effects);
    e.apply_at(l.at);
    this.setup(e, l);
    const c = this.color();
    e.attributes.color = c;
    const g = this.gfx;
    g.state.push();
    try {
      g.state.stroke = c;
      g.state.fill = c;
      const at = e.text_pos.add(this.text_offset(e, l));
      StrokeFont.default().draw(g, e.shown_text, at, e.attributes);
      const outline = this.outline(e, l);
      if (outline) g.line(new PolylineShape(outline, e.attributes.stroke_width / 10000, c));
    } finally {
      g.state.pop();
    }
  }
}

function label_rotation(angle: number): number {
  if (![0, 90, 180, 270].includes(angle)) throw new Error(`Unexpected label rotation ${angle}`);
  return angle;
}

class NetLabelPainter extends LabelPainter {
  classes = [NetLabel];
  color() {
    return this.theme.label_local;
  }
}

class GlobalLabelPainter extends LabelPainter {
  classes = [GlobalLabel];
  color() {
    return this.theme.label_global;
  }
  override text_offset(e: EDAText, l: GlobalLabel): Vec2 {
    const th = e.text_size.y;
    const m = round_half_up(Defaults.label_size_ratio * th);
    let h = m;
    if (['input', 'bidirectional', 'tri_state'].includes(l.shape)) h += 0.75 * th;
    h = round_half_up(h);
    const v = round_half_up(0.0715 * th);
    switch (label_rotation(l.at.rotation)) {
      case 0: return new Vec2(h, v);
      case 90: return new Vec2(v, -h);
      case 180: return new Vec2(-h, v);
      default: return new Vec2(v, h);
    }
  }
  override setup(e: EDAText, l: GlobalLabel) {
    // the spin gives the side the text runs to; the text sits on the flag's middle line
    label_rotation(l.at.rotation);
    e.attributes.v_align = 'center';
  }
  override outline(e: EDAText, l: GlobalLabel): Vec2[] {
    const th = e.text_size.y;
    const m = round_half_up(Defaults.label_size_ratio * th);
    const half = th / 2 + m;
    const length = e.get_text_box().w + 2 * m;
    const s = e.attributes.stroke_width;
    const x = length + s + 3;
    const y = half + s + 3;
    let pts = [new Vec2(0, 0), new Vec2(0, -y), new Vec2(-x, -y), new Vec2(-x, 0), new Vec2(-x, y), new Vec2(0, y),
      new Vec2(0, 0)];
    const input = l.shape === 'input' || l.shape === 'bidirectional' || l.shape === 'tri_state';
    const output = l.shape === 'output' || l.shape === 'bidirectional' || l.shape === 'tri_state';
    if (input) {
      pts = pts.map((p) => p.add(new Vec2(-half, 0)));
      pts[0] = pts[0]!.add(new Vec2(half, 0));
      pts[6] = pts[6]!.add(new Vec2(half, 0));
    }
    if (output) pts[3] = pts[3]!.add(new Vec2(-half, 0));
    const turn = Angle.from_degrees(l.at.rotation + 180);
    return pts.map((p) => turn.rotate_point(p).add(e.text_pos).multiply(0.0001));
  }
}

class HierarchicalLabelPainter extends LabelPainter {
  classes = [HierarchicalLabel];
  color() {
    return this.theme.label_hier;
  }
  override setup(e: EDAText, l: HierarchicalLabel) {
    // the spin gives the side the text runs to; the text sits on the flag's middle line
    label_rotation(l.at.rotation);
    e.attributes.v_align = 'center';
  }
  override text_offset(e: EDAText, l: HierarchicalLabel): Vec2 {
    const w = e.text_size.x;
    const dist = round_half_up(round_half_up(0.15 * w) + w);
    switch (label_rotation(l.at.rotation)) {
      case 0: return new Vec2(dist, 0);
      case 90: return new Vec2(0, -dist);
      case 180: return new Vec2(-dist, 0);
      default: return new Vec2(0, dist);
    }
  }
  override outline(e: EDAText, l: HierarchicalLabel): Vec2[] {
    const s = e.text_size.x;
    const v = (x: number, y: number) => new Vec2(x, y);
    let pts: Vec2[];
    switch (l.shape) {
      case 'output':
        pts = [v(0, s / 2), v(s / 2, s / 2), v(s, 0), v(s / 2, -s / 2), v(0, -s / 2), v(0, s / 2)];
        break;
      case 'input':
        pts = [v(s, s / 2), v(s / 2, s / 2), v(0, 0), v(s / 2, -s / 2), v(s, -s / 2), v(s, s / 2)];
        break;
      case 'bidirectional':
      case 'tri_state':
        pts = [v(s / 2, s / 2), v(s, 0), v(s / 2, -s / 2), v(0, 0), v(s / 2, s / 2)];
        break;
      default:
        pts = [v(0, s / 2), v(s, s / 2), v(s, -s / 2), v(0, -s / 2), v(0, s / 2)];
    }
    const turn = Angle.from_degrees(l.at.rotation);
    return pts.map((p) => turn.rotate_point(p).add(e.text_pos).multiply(0.0001));
  }
}

class DirectiveLabelPainter extends SchItemPainter {
  classes = [DirectiveLabel];
  layers_for() {
    return [LayerNames.label];
  }
  paint(_layer: ViewLayer, l: DirectiveLabel) {
    const own = l.effects.font.color;
    const c = this.dim(own && !own.is_transparent_black ? own : this.theme.netclass_flag);
    const w = this.base_width();
    const L = l.length ?? 0;
    const q = 20 * 0.0254;
    const g = this.gfx;
    const v = (x: number, y: number) => new Vec2(x, y);
    g.state.push();
    try {
      g.state.translate(l.at.position.x, l.at.position.y);
      g.state.rotate(l.at.rotation);
      switch (l.shape) {
        case 'dot':
          g.line([v(0, 0), v(0, -(L - 0.7 * q))], w, c);
          g.circle(v(0, -L), 0.7 * q, c);
          break;
        case 'round':
          g.line([v(0, 0), v(0, -(L - q))], w, c);
          g.arc(v(0, -L), q, new Angle(0), new Angle(Math.PI * 2), w, c);
          break;
        case 'diamond':
          g.line([v(0, 0), v(0, L - q), v(-2 * q, L), v(0, L + q), v(2 * q, L), v(0, L - q), v(0, 0)]
            .map((p) => v(p.x, -p.y)), w, c);
          break;
        case 'rectangle': {
          const r = 0.8 * q;
          g.line([v(0, 0), v(0, L - r), v(-2 * r, L - r), v(-2 * r, L + r), v(2 * r, L + r), v(2 * r, L - r),
            v(0, L - r), v(0, 0)].map((p) => v(p.x, -p.y)), w, c);
          break;
        }
      }
    } finally {
      g.state.pop();
    }
    for (const p of l.properties) {
      const pe = p.held_effects;
      if (p.hide || pe?.hide || !p.shown_text) continue;
      const r = p.at?.rotation ?? 0;
      const pc = this.dim(pe?.font.color && !pe.font.color.is_transparent_black ? pe.font.color
        : this.theme.netclass_flag);
      this.draw_text(p.shown_text, p.at?.position ?? new Vec2(0, 0), pe, pc, r === 90 || r === 270 ? 90 : 0);
    }
  }
}

class SchematicSheetPainter extends SchItemPainter {
  classes = [SchematicSheet];
  layers_for() {
    return [LayerNames.interactive, LayerNames.label, LayerNames.symbol_foreground, LayerNames.symbol_background,
      LayerNames.symbol_field];
  }
  paint(layer: ViewLayer, s: SchematicSheet) {
    const p = s.at?.position ?? new Vec2(0, 0);
    const size = s.size ?? new Vec2(0, 0);
    const box = new BBox(p.x, p.y, size.x, size.y);
    switch (layer.name) {
      case LayerNames.interactive:
        this.gfx.polygon(Polygon.from_BBox(box.grow(3), this.theme.sheet_background));
        break;
      case LayerNames.symbol_background:
        this.gfx.polygon(Polygon.from_BBox(box, this.theme.sheet_background));
        break;
      case LayerNames.symbol_foreground:
        this.gfx.line(PolylineShape.from_BBox(box, this.base_width(), this.theme.sheet));
        break;
      case LayerNames.symbol_field:
        for (const prop of s.properties.values()) this.sch.paint_item(layer, prop);
        break;
      case LayerNames.label: {
        const swap: Record<string, string> = { input: 'output', output: 'input' };
        const flip: Record<number, number> = { 0: 180, 180: 0, 90: 270, 270: 90 };
        for (const pin of s.pins) {
          const l = new HierarchicalLabel();
          l.text = pin.name;
          if (pin.at) {
            l.at.position = pin.at.position;
            l.at.rotation = flip[pin.at.rotation] ?? pin.at.rotation;
          }
          if (pin.effects) l.effects = pin.effects;
          l.shape = swap[pin.shape ?? ''] ?? pin.shape ?? 'input';
          this.sch.paint_item(layer, l);
        }
        break;
      }
    }
  }
}

export class SchematicPainter extends DocumentPainter<SchematicTheme> {
  current_symbol: SchematicSymbol | null = null;
  current_transform: SymbolTransform | null = null;

  constructor(gfx: Renderer, layers: LayerSet, theme: SchematicTheme) {
    super(gfx, layers, theme);
    this.painter_list = [
      new RectanglePainter(this, gfx),
      new PolylinePainter(this, gfx),
      new RuleAreaPainter(this, gfx),
      new WirePainter(this, gfx),
      new BusPainter(this, gfx),
      new BusEntryPainter(this, gfx),
      new CirclePainter(this, gfx),
      new ArcPainter(this, gfx),
      new JunctionPainter(this, gfx),
      new NoConnectPainter(this, gfx),
      new TextPainter(this, gfx),
      new LibTextPainter(this, gfx),
      new PinPainter(this, gfx),
      new LibSymbolPainter(this, gfx),
      new PropertyPainter(this, gfx),
      new SchematicSymbolPainter(this, gfx),
      new NetLabelPainter(this, gfx),
      new DirectiveLabelPainter(this, gfx),
      new GlobalLabelPainter(this, gfx),
      new HierarchicalLabelPainter(this, gfx),
      new SchematicSheetPainter(this, gfx),
    ];
  }
}

export type { KicadSch };

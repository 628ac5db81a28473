// A text with placement and effects, laid out in internal units (1 mm = 10000).

import { Angle, BBox, Vec2 } from '../../base/math';
import type { Color } from '../../base/color';
import type { At, Effects } from '../common';
import { round_half_up, TextAttributes, type HAlign, type VAlign } from './font';
import { StrokeFont } from './stroke-font';

export const IU_PER_MM = 10000;
const DEFAULT_THICKNESS = 1588;

export class EDAText {
  text_pos = new Vec2(0, 0);
  attributes = new TextAttributes();

  constructor(public text: string) {}

  apply_effects(effects: Effects): void {
    const a = this.attributes;
    const j = effects.justify;
    a.h_align = j.horizontal as HAlign;
    a.v_align = j.vertical as VAlign;
    a.mirrored = j.mirror;
    a.italic = effects.font.italic;
    a.bold = effects.font.bold;
    a.size = effects.font.size.multiply(IU_PER_MM);
    a.stroke_width = (effects.font.thickness ?? 0) * IU_PER_MM;
    a.stroke_width = this.get_effective_text_thickness(DEFAULT_THICKNESS);
    a.color = effects.font.color;
  }

  apply_at(at: At): void {
    this.text_pos = at.position.multiply(IU_PER_MM);
    this.attributes.angle = Angle.from_degrees(at.rotation);
  }

  get shown_text(): string {
    return this.text;
  }

  get text_angle(): Angle { return this.attributes.angle; }
  set text_angle(a: Angle) { this.attributes.angle = a; }
  get italic(): boolean { return this.attributes.italic; }
  get bold(): boolean { return this.attributes.bold; }
  get visible(): boolean { return this.attributes.visible; }
  set visible(v: boolean) { this.attributes.visible = v; }
  get mirrored(): boolean { return this.attributes.mirrored; }
  get multiline(): boolean { return this.attributes.multiline; }
  get h_align(): HAlign { return this.attributes.h_align; }
  set h_align(v: HAlign) { this.attributes.h_align = v; }
  get v_align(): VAlign { return this.attributes.v_align; }
  set v_align(v: VAlign) { this.attributes.v_align = v; }
  get line_spacing(): number { return this.attributes.line_spacing; }
  get text_size(): Vec2 { return this.attributes.size; }
  get text_width(): number { return this.attributes.size.x; }
  get text_height(): number { return this.attributes.size.y; }
  get text_color(): Color { return this.attributes.color; }
  get keep_upright(): boolean { return this.attributes.keep_upright; }
  get text_thickness(): number { return this.attributes.stroke_width; }
  set text_thickness(v: number) { this.attributes.stroke_width = v; }

  get_effective_text_thickness(default_thickness?: number): number {
    let t = this.text_thickness;
    if (t < 1) {
      t = default_thickness ?? 0;
      if (this.bold) t = round_half_up(this.text_width / 5);
      else if (t <= 1) t = round_half_up(this.text_width / 8);
    }
    return Math.min(t, round_half_up(this.text_width * 0.25));
  }

  get_text_box(line?: number, invert_y?: boolean): BBox {
    const font = StrokeFont.default();
    const shown = this.shown_text;
    let text = shown;
    let lines: string[] = [shown];
    if (this.multiline) {
      lines = shown.split('\n');
      text = line !== undefined && line < lines.length ? lines[line]! : lines[0]!;
    }
    const thickness = this.get_effective_text_thickness();
    const measure = (t: string) => font.get_line_extents(t, this.text_size, thickness, this.bold, this.italic);
    const extents = measure(text);
    const interline = font.get_interline(this.text_height, 1);
    const pos = this.text_pos.copy();
    if (line !== undefined && line > 0 && line < lines.length) pos.y -= round_half_up(line * interline);
    const overbar_offset = text.includes('~{') ? extents.y / 14 : 0;
    if (invert_y) pos.y = -pos.y;
    const box = new BBox(pos.x, pos.y, extents.x, extents.y);
    if (!line && this.multiline && lines.length > 1) {
      for (const l of lines) box.w = Math.max(box.w, measure(l).x);
      box.h += round_half_up((lines.length - 1) * interline);
    }
    const italic_offset = this.italic ? round_half_up(this.text_height / 8) : 0;
    if (this.h_align === 'left' && this.mirrored) box.x -= box.w - italic_offset;
    else if (this.h_align === 'center') box.x -= (box.w - italic_offset) / 2;
    else if (this.h_align === 'right' && !this.mirrored) box.x -= box.w - italic_offset;
    if (this.v_align === 'center') box.y -= (box.h + overbar_offset) / 2;
    else if (this.v_align === 'bottom') box.y -= box.h + overbar_offset;
    return box;
  }
}

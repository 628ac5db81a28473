// Text style and attributes shared by the font and the text items, and KiCad's rounding.

import { Angle, Vec2 } from '../../base/math';
import { Color } from '../../base/color';

/** Rounds to the nearest integer, halves toward positive infinity. */
export function round_half_up(v: number): number {
  return Math.floor(v + 0.5);
}

export class TextStyle {
  constructor(
    public bold = false,
    public italic = false,
    public subscript = false,
    public superscript = false,
    public overbar = false,
    public underline = false,
  ) {}

  copy(): TextStyle {
    return new TextStyle(this.bold, this.italic, this.subscript, this.superscript, this.overbar, this.underline);
  }
}

export type HAlign = 'left' | 'center' | 'right';
export type VAlign = 'top' | 'center' | 'bottom';

export class TextAttributes {
  font: unknown = null;
  h_align: HAlign = 'center';
  v_align: VAlign = 'center';
  angle = new Angle(0);
  line_spacing = 1;
  stroke_width = 0;
  italic = false;
  bold = false;
  underlined = false;
  color = Color.transparent_black;
  visible = true;
  mirrored = false;
  multiline = true;
  size = new Vec2(0, 0);
  keep_upright = false;

  copy(): TextAttributes {
    const t = new TextAttributes();
    Object.assign(t, this);
    t.angle = this.angle.copy();
    t.color = this.color.copy();
    t.size = this.size.copy();
    return t;
  }
}

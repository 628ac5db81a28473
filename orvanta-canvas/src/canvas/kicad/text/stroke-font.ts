// KiCad's newstroke stroke font: glyph lookup, glyph placement with markup, and multi-line drawing.

import { Angle, BBox, Vec2 } from '../../base/math';
import type { Color } from '../../base/color';
import { decode_glyph, StrokeGlyph } from './glyph';
import { round_half_up, TextAttributes, TextStyle } from './font';
import { Markup, MarkupNode } from './markup';
import { glyph_data, shared_glyphs } from './newstroke-glyphs';

/** What the font needs of a renderer: the state's stroke width and a polyline operation. */
export interface TextRenderer {
  state: { stroke_width: number };
  line(points: Vec2[], width?: number, color?: Color): void;
}

const SPACE_WIDTH = 0.6;
const INTER_CHAR = 0.2;
const TAB_WIDTH = 4 * 0.82;
const SUPER_SUB_SIZE = 0.7;
const SUPER_HEIGHT = 0.5;
const SUB_HEIGHT = 0.3;
const ITALIC_TILT = 1 / 8;
const INTERLINE_PITCH = 1.62;
const FIRST_LINE = 1.17;
const FONT_UNITS_TO_MM = 0.0001;

export interface GlyphsResult {
  glyphs: StrokeGlyph[];
  bbox: BBox;
  cursor: Vec2;
}

export class StrokeFont {
  static #default: StrokeFont | undefined;
  readonly name = 'stroke';
  #shared: StrokeGlyph[] = [];
  #glyphs: (StrokeGlyph | undefined)[] = new Array(glyph_data.length);

  static default(): StrokeFont {
    if (!StrokeFont.#default) StrokeFont.#default = new StrokeFont();
    return StrokeFont.#default;
  }

  constructor() {
    this.#shared = shared_glyphs.map(decode_glyph);
    for (let i = 0; i < 256; i++) this.#load(i);
  }

  #load(index: number): StrokeGlyph {
    const have = this.#glyphs[index];
    if (have) return have;
    const d = glyph_data[index];
    const g = typeof d === 'number' ? this.#shared[d]! : decode_glyph(d ?? '');
    this.#glyphs[index] = g;
    glyph_data[index] = undefined;
    return g;
  }

  get_glyph(c: string): StrokeGlyph {
    let index = (c.codePointAt(0) ?? 0) - 32;
    if (index < 0 || index >= this.#glyphs.length) index = '?'.charCodeAt(0) - 32;
    return this.#load(index);
  }

  get_interline(glyph_height: number, line_spacing = 1): number {
    return glyph_height * line_spacing * INTERLINE_PITCH;
  }

  compute_overbar_vertical_position(h: number): number {
    return 1.4 * h;
  }

  compute_underline_vertical_position(h: number): number {
    return -0.16 * h;
  }

  get_text_as_glyphs(
    text: string,
    size: Vec2,
    position: Vec2,
    angle: Angle,
    mirror: boolean,
    origin: Vec2,
    style: TextStyle,
  ): GlyphsResult {
    let cursor = position.copy();
    let glyph_size = size.copy();
    const tilt = style.italic ? ITALIC_TILT : 0;
    if (style.subscript || style.superscript) {
      glyph_size = glyph_size.multiply(SUPER_SUB_SIZE);
      if (style.subscript) cursor.y += glyph_size.y * SUB_HEIGHT;
      else cursor.y -= glyph_size.y * SUPER_HEIGHT;
    }
    const glyphs: StrokeGlyph[] = [];
    for (const c of text) {
      if (c === '\t') {
        const tab = round_half_up(glyph_size.x * TAB_WIDTH);
        const here = (cursor.x - origin.x) % tab;
        cursor.x += tab - here;
      } else if (c === ' ') {
        cursor.x += round_half_up(glyph_size.x * SPACE_WIDTH);
      } else {
        const glyph = this.get_glyph(c);
        const ext = new Vec2(glyph.bbox.x + glyph.bbox.w, glyph.bbox.y + glyph.bbox.h).scale(glyph_size);
        glyphs.push(glyph.transform(glyph_size, cursor, tilt, angle, mirror, origin));
        if (tilt) ext.x -= ext.y * tilt;
        cursor.x += round_half_up(ext.x);
      }
    }
    let bar_offset = new Vec2(0, 0);
    if (style.overbar || style.underline) {
      const trim = glyph_size.x * 0.1;
      bar_offset = new Vec2(
        0,
        style.overbar
          ? this.compute_overbar_vertical_position(glyph_size.y)
          : this.compute_underline_vertical_position(glyph_size.y),
      );
      if (style.italic) bar_offset.x = bar_offset.y * ITALIC_TILT;
      const bar = new StrokeGlyph(
        [
          [
            new Vec2(position.x + bar_offset.x + trim, cursor.y - bar_offset.y),
            new Vec2(cursor.x + bar_offset.x - trim, cursor.y - bar_offset.y),
          ],
        ],
        new BBox(),
      );
      glyphs.push(bar.transform(new Vec2(1, 1), new Vec2(0, 0), 0, angle, mirror, origin));
    }
    const bbox = BBox.from_corners(
      position.x,
      position.y,
      cursor.x + bar_offset.x - round_half_up(glyph_size.x * INTER_CHAR),
      cursor.y + Math.max(glyph_size.y, bar_offset.y * 1.4),
    );
    return { glyphs, bbox, cursor: new Vec2(cursor.x, position.y) };
  }

  get_markup_as_glyphs(
    text: string,
    size: Vec2,
    position: Vec2,
    angle: Angle,
    mirror: boolean,
    origin: Vec2,
    style: TextStyle,
  ): GlyphsResult {
    const glyphs: StrokeGlyph[] = [];
    const boxes: BBox[] = [];
    const walk = (node: MarkupNode, pos: Vec2, inherited: TextStyle): Vec2 => {
      let s = inherited.copy();
      if (!node.is_root) {
        if (node.subscript) s = new TextStyle(false, false, true);
        else if (node.superscript) s = new TextStyle(false, false, false, true);
        if (node.overbar) s.overbar = true;
      }
      let cursor = pos;
      if (node.text) {
        const r = this.get_text_as_glyphs(node.text, size, pos, angle, mirror, origin, s);
        glyphs.push(...r.glyphs);
        boxes.push(r.bbox);
        cursor = r.cursor;
      }
      for (const child of node.children) cursor = walk(child, cursor, s);
      return cursor;
    };
    const cursor = walk(new Markup(text).root, position, style);
    return { glyphs, bbox: BBox.combine(boxes), cursor };
  }

  get_line_extents(text: string, size: Vec2, thickness: number, bold: boolean, italic: boolean): Vec2 {
    const style = new TextStyle(bold, italic);
    const r = this.get_markup_as_glyphs(text, size, new Vec2(0, 0), new Angle(0), false, new Vec2(0, 0), style);
    const grow = 2 * 1.25 * thickness;
    return new Vec2(r.bbox.w + grow, r.bbox.h + grow);
  }

  draw(renderer: TextRenderer | null | undefined, text: string, position: Vec2, attributes: TextAttributes): void {
    if (!renderer || !text) return;
    const lines = text.split('\n');
    const interline = this.get_interline(attributes.size.y, attributes.line_spacing);
    const zero = new Vec2(0, 0);
    const style = new TextStyle(false, attributes.italic, false, false, false, attributes.underlined);
    let height = 0;
    const extents: Vec2[] = [];
    lines.forEach((line, n) => {
      const start = position.add(new Vec2(0, n * interline));
      const r = this.get_markup_as_glyphs(line, attributes.size, start, new Angle(0), false, zero, style);
      extents.push(r.cursor.sub(start));
      height += n === 0 ? attributes.size.y * FIRST_LINE : interline;
    });
    const offset = new Vec2(0, attributes.size.y);
    if (attributes.v_align === 'center') offset.y -= height / 2;
    else if (attributes.v_align === 'bottom') offset.y -= height;
    renderer.state.stroke_width = attributes.stroke_width;
    const width = attributes.stroke_width * FONT_UNITS_TO_MM;
    lines.forEach((line, n) => {
      const ext = extents[n]!;
      let dx = 0;
      if (attributes.h_align === 'center') dx = -ext.x / 2;
      else if (attributes.h_align === 'right') dx = -ext.x;
      const at = position.add(offset).add(new Vec2(dx, n * interline));
      const r = this.get_markup_as_glyphs(
        line,
        attributes.size,
        at,
        attributes.angle,
        attributes.mirrored,
        position,
        style,
      );
      for (const glyph of r.glyphs) {
        for (const stroke of glyph.strokes) {
          renderer.line(
            stroke.map((p) => p.multiply(FONT_UNITS_TO_MM)),
            width,
            attributes.color,
          );
        }
      }
    });
  }
}

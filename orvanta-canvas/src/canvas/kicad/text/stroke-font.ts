// KiCad's newstroke stroke font: glyph lookup, glyph placement with markup, and multi-line drawing.

import { Angle, BBox, Matrix3, Vec2 } from '../../base/math';
import type { Color } from '../../base/color';
import { decode_glyph, StrokeGlyph } from './glyph';
import { round_half_up, TextAttributes, TextStyle } from './font';
import { Markup, MarkupNode } from './markup';
import { glyph_data, shared_glyphs } from './newstroke-glyphs';

/**
 * What the font needs of a renderer: the state's stroke width and a polyline operation. A state with a
 * matrix has the strokes placed through it by the font, which then hands them over at the identity.
 */
export interface TextRenderer {
  state: { stroke_width: number; matrix?: Matrix3 };
  line(points: Vec2[], width?: number, color?: Color): void;
  /**
   * Set by a renderer whose `line` also takes flat coordinates (x0, y0, x1, y1, ...) and copies them
   * before it returns: the font then hands strokes over in one reused buffer per stroke length.
   */
  readonly takes_coords?: boolean;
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

/**
 * Glyphs decoded so far, shared by every font object: a glyph is decoded the first time a text uses it,
 * so a part whose texts hold a dozen characters decodes a dozen glyphs, not the table.
 */
const decoded: (StrokeGlyph | undefined)[] = new Array(glyph_data.length);
const decoded_shared: (StrokeGlyph | undefined)[] = new Array(shared_glyphs.length);

function glyph_at(index: number): StrokeGlyph {
  const have = decoded[index];
  if (have) return have;
  const d = glyph_data[index];
  let g: StrokeGlyph;
  if (typeof d === 'number') {
    // characters that look alike share one glyph object, as the table shares one encoding
    g = decoded_shared[d] ??= decode_glyph(shared_glyphs[d]!);
  } else {
    g = decode_glyph(d ?? '');
  }
  decoded[index] = g;
  // the encoding is no longer needed
  glyph_data[index] = undefined;
  return g;
}

export class StrokeFont {
  static #default: StrokeFont | undefined;
  readonly name = 'stroke';

  static default(): StrokeFont {
    if (!StrokeFont.#default) StrokeFont.#default = new StrokeFont();
    return StrokeFont.#default;
  }

  get_glyph(c: string): StrokeGlyph {
    let index = (c.codePointAt(0) ?? 0) - 32;
    if (index < 0 || index >= decoded.length) index = '?'.charCodeAt(0) - 32;
    return glyph_at(index);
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
    const glyphs: StrokeGlyph[] = [];
    const boxes: BBox[] = [];
    const x = this.#place(text, size, position.x, position.y, origin, style, (glyph, glyph_size, at, tilt) =>
      glyphs.push(glyph.transform(glyph_size, at, tilt, angle, mirror, origin)), boxes);
    return { glyphs, bbox: boxes[0]!, cursor: new Vec2(x, position.y) };
  }

  /**
   * Lays out one run of text from (x, y): hands each glyph with its size, place and tilt to the emitter
   * (the bar last, as a glyph of size 1 at 0), adds the run's box to boxes when given, and gives the
   * cursor's x after the run (its y is the run's own).
   */
  #place(
    text: string,
    size: Vec2,
    x: number,
    y: number,
    origin: Vec2,
    style: TextStyle,
    emit: GlyphEmitter | null,
    boxes: BBox[] | null,
  ): number {
    const cursor = new Vec2(x, y);
    let sx = size.x;
    let sy = size.y;
    const tilt = style.italic ? ITALIC_TILT : 0;
    if (style.subscript || style.superscript) {
      sx *= SUPER_SUB_SIZE;
      sy *= SUPER_SUB_SIZE;
      if (style.subscript) cursor.y += sy * SUB_HEIGHT;
      else cursor.y -= sy * SUPER_HEIGHT;
    }
    const glyph_size = emit ? new Vec2(sx, sy) : UNIT_SIZE;
    for (const c of text) {
      if (c === '\t') {
        const tab = round_half_up(sx * TAB_WIDTH);
        const here = (cursor.x - origin.x) % tab;
        cursor.x += tab - here;
      } else if (c === ' ') {
        cursor.x += round_half_up(sx * SPACE_WIDTH);
      } else {
        const glyph = this.get_glyph(c);
        let ext_x = (glyph.bbox.x + glyph.bbox.w) * sx;
        const ext_y = (glyph.bbox.y + glyph.bbox.h) * sy;
        if (emit) emit(glyph, glyph_size, cursor, tilt);
        if (tilt) ext_x -= ext_y * tilt;
        cursor.x += round_half_up(ext_x);
      }
    }
    let bar_x = 0;
    let bar_y = 0;
    if (style.overbar || style.underline) {
      const trim = sx * 0.1;
      bar_y = style.overbar ? this.compute_overbar_vertical_position(sy) : this.compute_underline_vertical_position(sy);
      if (style.italic) bar_x = bar_y * ITALIC_TILT;
      if (emit) {
        const bar = new StrokeGlyph(
          [[new Vec2(x + bar_x + trim, cursor.y - bar_y), new Vec2(cursor.x + bar_x - trim, cursor.y - bar_y)]],
          new BBox(),
        );
        emit(bar, UNIT_SIZE, ORIGIN, 0);
      }
    }
    if (boxes) {
      boxes.push(BBox.from_corners(x, y, cursor.x + bar_x - round_half_up(sx * INTER_CHAR),
        cursor.y + Math.max(sy, bar_y * 1.4)));
    }
    return cursor.x;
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
    const x = this.#place_markup(text, size, position.x, position.y, origin, style, (glyph, glyph_size, at, tilt) =>
      glyphs.push(glyph.transform(glyph_size, at, tilt, angle, mirror, origin)), boxes);
    return { glyphs, bbox: BBox.combine(boxes), cursor: new Vec2(x, position.y) };
  }

  /**
   * Marked-up text laid out run by run from (x, y), each run's box added to boxes when given; gives the
   * cursor's x after the last run.
   */
  #place_markup(
    text: string,
    size: Vec2,
    x: number,
    y: number,
    origin: Vec2,
    style: TextStyle,
    emit: GlyphEmitter | null,
    boxes: BBox[] | null,
  ): number {
    return this.#walk(markup_of(text).root, size, x, y, origin, style, emit, boxes);
  }

  #walk(
    node: MarkupNode,
    size: Vec2,
    x: number,
    y: number,
    origin: Vec2,
    inherited: TextStyle,
    emit: GlyphEmitter | null,
    boxes: BBox[] | null,
  ): number {
    let s = inherited;
    if (!node.is_root) {
      if (node.subscript) s = new TextStyle(false, false, true);
      else if (node.superscript) s = new TextStyle(false, false, false, true);
      if (node.overbar) {
        if (s === inherited) s = inherited.copy();
        s.overbar = true;
      }
    }
    let cursor = x;
    if (node.text) cursor = this.#place(node.text, size, x, y, origin, s, emit, boxes);
    for (const child of node.children) cursor = this.#walk(child, size, cursor, y, origin, s, emit, boxes);
    return cursor;
  }

  get_line_extents(text: string, size: Vec2, thickness: number, bold: boolean, italic: boolean): Vec2 {
    const style = new TextStyle(bold, italic);
    const boxes: BBox[] = [];
    this.#place_markup(text, size, 0, 0, ORIGIN, style, null, boxes);
    const bbox = BBox.combine(boxes);
    // the box reaches 1.5 pen widths past the glyphs on every side, as KiCad measures it
    const grow = 2 * 1.5 * thickness;
    return new Vec2(bbox.w + grow, bbox.h + grow);
  }

  /**
   * How far a line's cursor moves, in font units. A line without tabs moves the same from any start,
   * so its advance is kept: pad numbers and net names repeat a great deal.
   */
  #advance(line: string, size: Vec2, start: Vec2, style: TextStyle): number {
    if (line.includes('\t')) return this.#place_markup(line, size, start.x, start.y, ORIGIN, style, null, null) - start.x;
    const key = `${size.x} ${size.y} ${style.italic ? 1 : 0}${style.underline ? 1 : 0} ${line}`;
    let a = advances.get(key);
    if (a === undefined) {
      if (advances.size >= ADVANCE_CACHE_SIZE) advances.clear();
      a = this.#place_markup(line, size, 0, 0, ORIGIN, style, null, null);
      advances.set(key, a);
    }
    return a;
  }

  draw(renderer: TextRenderer | null | undefined, text: string, position: Vec2, attributes: TextAttributes): void {
    if (!renderer || !text) return;
    const lines = text.includes('\n') ? text.split('\n') : [text];
    const size = attributes.size;
    const interline = this.get_interline(size.y, attributes.line_spacing);
    const style = new TextStyle(false, attributes.italic, false, false, false, attributes.underlined);
    const h_align = attributes.h_align;
    // a left-aligned line needs no measuring
    const advances = h_align === 'left' ? null : new Array<number>(lines.length);
    let height = 0;
    for (let n = 0; n < lines.length; n++) {
      if (advances) advances[n] = this.#advance(lines[n]!, size, position.add(new Vec2(0, n * interline)), style);
      height += n === 0 ? size.y * FIRST_LINE : interline;
    }
    // KiCad nudges stroke text by its pen: along the line for left and right alignment, a little upwards
    const nudge = attributes.stroke_width / 1.52;
    let offset_y = size.y - attributes.stroke_width * 0.052;
    if (attributes.v_align === 'center') offset_y -= height / 2;
    else if (attributes.v_align === 'bottom') offset_y -= height;
    renderer.state.stroke_width = attributes.stroke_width;
    const width = attributes.stroke_width * FONT_UNITS_TO_MM;
    const color = attributes.color;
    const state = renderer.state;
    const matrix = state.matrix;
    const place = point_placer(attributes.angle, attributes.mirrored, position, matrix);
    // each stroke goes straight from glyph units to the renderer's world space
    const emit: GlyphEmitter = renderer.takes_coords
      ? (glyph, glyph_size, at, tilt) => {
        const line = renderer.line as unknown as (xy: Float64Array, width?: number, color?: Color) => void;
        for (const stroke of glyph.strokes) {
          const out = stroke_buffer(stroke.length);
          for (let i = 0; i < stroke.length; i++) place(stroke[i]!, glyph_size, at, tilt, out, 2 * i);
          line.call(renderer, out, width, color);
        }
      }
      : (glyph, glyph_size, at, tilt) => {
        for (const stroke of glyph.strokes) {
          const out = new Array<Vec2>(stroke.length);
          for (let i = 0; i < stroke.length; i++) {
            place(stroke[i]!, glyph_size, at, tilt, SCRATCH_POINT, 0);
            out[i] = new Vec2(SCRATCH_POINT[0]!, SCRATCH_POINT[1]!);
          }
          renderer.line(out, width, color);
        }
      };
    if (matrix) state.matrix = Matrix3.identity();
    try {
      for (let n = 0; n < lines.length; n++) {
        let dx = nudge;
        if (h_align === 'center') dx = -advances![n]! / 2;
        else if (h_align === 'right') dx = -(advances![n]! + nudge);
        this.#place_markup(lines[n]!, size, position.x + dx, position.y + offset_y + n * interline, position, style,
          emit, null);
      }
    } finally {
      if (matrix) state.matrix = matrix;
    }
  }
}

// how far recent lines move the cursor, by size, style and text
const ADVANCE_CACHE_SIZE = 4096;
const advances = new Map<string, number>();

type GlyphEmitter = (glyph: StrokeGlyph, size: Vec2, at: Vec2, tilt: number) => void;

const ORIGIN = new Vec2(0, 0);
const UNIT_SIZE = new Vec2(1, 1);

// one coordinate buffer per stroke length, reused for every stroke of that length
const stroke_buffers: Float64Array[] = [];

function stroke_buffer(n: number): Float64Array {
  return (stroke_buffers[n] ??= new Float64Array(2 * n));
}

const SCRATCH_POINT = new Float64Array(2);

/**
 * The point operation of a glyph's transform (size, tilt, offset, mirror, turn about the origin), the
 * scaling to millimetres and the renderer's matrix, with the angle's sine and cosine taken once; it
 * writes the placed point's coordinates into out at index o.
 */
function point_placer(angle: Angle, mirror: boolean, origin: Vec2, matrix: Matrix3 | undefined):
  (p: Vec2, size: Vec2, at: Vec2, tilt: number, out: Float64Array, o: number) => void {
  const e = matrix?.elements;
  const [a, b, c, d, tx, ty] = e ? [e[0]!, e[1]!, e[3]!, e[4]!, e[6]!, e[7]!] : [1, 0, 0, 1, 0, 0];
  const identity = a === 1 && b === 0 && c === 0 && d === 1 && tx === 0 && ty === 0;
  const turn = angle.degrees !== 0;
  const deg = angle.normalize().degrees;
  const r = angle.normalize().radians;
  const cos = Math.cos(r);
  const sin = Math.sin(r);
  const ox = origin.x;
  const oy = origin.y;
  return (p, size, at, tilt, out, o) => {
    let x = p.x * size.x;
    const y0 = p.y * size.y;
    if (tilt > 0) x -= y0 * tilt;
    let qx = x + at.x;
    let qy = y0 + at.y;
    if (mirror) qx = ox - (qx - ox);
    if (turn) {
      let rx = qx - ox;
      let ry = qy - oy;
      if (deg === 0) {
        // unchanged
      } else if (deg === 90) {
        [rx, ry] = [ry, -rx];
      } else if (deg === 180) {
        [rx, ry] = [-rx, -ry];
      } else if (deg === 270) {
        [rx, ry] = [-ry, rx];
      } else {
        [rx, ry] = [rx * cos + ry * sin, ry * cos - rx * sin];
      }
      qx = rx + ox;
      qy = ry + oy;
    }
    const mx = qx * FONT_UNITS_TO_MM;
    const my = qy * FONT_UNITS_TO_MM;
    const wx = identity ? mx : mx * a + my * c + tx;
    const wy = identity ? my : mx * b + my * d + ty;
    if (wx !== wx || wy !== wy) throw new Error(`Invalid parameters x: ${String(wx)}, y: ${String(wy)}.`);
    out[o] = wx;
    out[o + 1] = wy;
  };
}

// parsed markup of recent texts: pad numbers and net names repeat a great deal
const MARKUP_CACHE_SIZE = 512;
const markup_cache = new Map<string, Markup>();

function markup_of(text: string): Markup {
  let m = markup_cache.get(text);
  if (!m) {
    if (markup_cache.size >= MARKUP_CACHE_SIZE) markup_cache.clear();
    m = new Markup(text);
    markup_cache.set(text, m);
  }
  return m;
}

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
        // a text too small for a tab stop of one unit has no stops to move to
        if (tab !== 0) cursor.x += tab - ((cursor.x - origin.x) % tab);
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

  /**
   * Walks the markup tree with a stack of its own (markup may nest thousands deep): a node's own text
   * is placed where the node starts, and its children follow at the cursor, one after the other.
   */
  #walk(
    root: MarkupNode,
    size: Vec2,
    x: number,
    y: number,
    origin: Vec2,
    inherited: TextStyle,
    emit: GlyphEmitter | null,
    boxes: BBox[] | null,
  ): number {
    let cursor = x;
    const open: { node: MarkupNode; style: TextStyle; next: number }[] = [];
    const enter = (node: MarkupNode, outer: TextStyle) => {
      let s = outer;
      if (!node.is_root) {
        if (node.subscript) s = new TextStyle(false, false, true);
        else if (node.superscript) s = new TextStyle(false, false, false, true);
        if (node.overbar && !s.overbar) {
          if (s === outer) s = outer.copy();
          s.overbar = true;
        }
      }
      if (node.text) cursor = this.#place(node.text, size, cursor, y, origin, s, emit, boxes);
      open.push({ node, style: s, next: 0 });
    };
    enter(root, inherited);
    while (open.length) {
      const top = open[open.length - 1]!;
      if (top.next >= top.node.children.length) open.pop();
      else enter(top.node.children[top.next++]!, top.style);
    }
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
   * The strokes of a text drawn at the origin, unturned and unmirrored, in font units: everything of
   * the drawing that the text, its size and its style decide. A text without tabs lays out the same
   * wherever it is drawn, so its layout is kept: pad numbers, net names and pin names repeat a great
   * deal. (A tab's stop is measured from where the line starts.)
   */
  #layout(text: string, position: Vec2, attributes: TextAttributes): TextLayout {
    const size = attributes.size;
    const keep = !text.includes('\t');
    if (keep) {
      const kept = layouts.get(text);
      if (kept) {
        for (const l of kept) {
          if (l.sx === size.x && l.sy === size.y && l.stroke_width === attributes.stroke_width &&
            l.italic === attributes.italic && l.underlined === attributes.underlined &&
            l.h_align === attributes.h_align && l.v_align === attributes.v_align &&
            l.line_spacing === attributes.line_spacing) return l;
        }
      }
    }
    const lines = text.includes('\n') ? text.split('\n') : [text];
    const interline = this.get_interline(size.y, attributes.line_spacing);
    const style = new TextStyle(false, attributes.italic, false, false, false, attributes.underlined);
    const h_align = attributes.h_align;
    // a left-aligned line needs no measuring
    const advances = h_align === 'left' ? null : new Array<number>(lines.length);
    let height = 0;
    for (let n = 0; n < lines.length; n++) {
      if (advances) {
        advances[n] = keep
          ? this.#place_markup(lines[n]!, size, 0, n * interline, ORIGIN, style, null, null)
          : this.#place_markup(lines[n]!, size, position.x, position.y + n * interline, ORIGIN, style, null, null) -
            position.x;
      }
      height += n === 0 ? size.y * FIRST_LINE : interline;
    }
    // KiCad nudges stroke text by its pen: along the line for left and right alignment, a little upwards
    const nudge = attributes.stroke_width / 1.52;
    let offset_y = size.y - attributes.stroke_width * 0.052;
    if (attributes.v_align === 'center') offset_y -= height / 2;
    else if (attributes.v_align === 'bottom') offset_y -= height;
    const xy: number[] = [];
    const ends: number[] = [];
    const emit: GlyphEmitter = (glyph, glyph_size, at, tilt) => {
      for (const stroke of glyph.strokes) {
        for (const p of stroke) {
          let x = p.x * glyph_size.x;
          const y = p.y * glyph_size.y;
          if (tilt > 0) x -= y * tilt;
          xy.push(x + at.x, y + at.y);
        }
        ends.push(xy.length >> 1);
      }
    };
    for (let n = 0; n < lines.length; n++) {
      let dx = nudge;
      if (h_align === 'center') dx = -advances![n]! / 2;
      else if (h_align === 'right') dx = -(advances![n]! + nudge);
      this.#place_markup(lines[n]!, size, dx, offset_y + n * interline, ORIGIN, style, emit, null);
    }
    const layout: TextLayout = {
      sx: size.x, sy: size.y, stroke_width: attributes.stroke_width, italic: attributes.italic,
      underlined: attributes.underlined, h_align, v_align: attributes.v_align,
      line_spacing: attributes.line_spacing, xy: Float64Array.from(xy), ends: Uint32Array.from(ends),
    };
    if (keep) {
      if (kept_layouts >= LAYOUT_CACHE_SIZE || kept_numbers + layout.xy.length > LAYOUT_CACHE_NUMBERS) {
        layouts.clear();
        kept_layouts = 0;
        kept_numbers = 0;
      }
      const kept = layouts.get(text);
      if (!kept) layouts.set(text, [layout]);
      else {
        // one text drawn at many sizes (a pad number) keeps only its latest few
        if (kept.length >= LAYOUTS_PER_TEXT) {
          kept_numbers -= kept.shift()!.xy.length;
          kept_layouts--;
        }
        kept.push(layout);
      }
      kept_layouts++;
      kept_numbers += layout.xy.length;
    }
    return layout;
  }

  draw(renderer: TextRenderer | null | undefined, text: string, position: Vec2, attributes: TextAttributes): void {
    if (!renderer || !text) return;
    const layout = this.#layout(text, position, attributes);
    renderer.state.stroke_width = attributes.stroke_width;
    const width = attributes.stroke_width * FONT_UNITS_TO_MM;
    const color = attributes.color;
    const state = renderer.state;
    const matrix = state.matrix;
    // each stroke goes straight from font units to the renderer's world space: mirrored and turned
    // about the text's position, scaled to millimetres and placed by the renderer's matrix
    const e = matrix?.elements;
    const a = e ? e[0]! : 1;
    const b = e ? e[1]! : 0;
    const c = e ? e[3]! : 0;
    const d = e ? e[4]! : 1;
    const tx = e ? e[6]! : 0;
    const ty = e ? e[7]! : 0;
    const identity = a === 1 && b === 0 && c === 0 && d === 1 && tx === 0 && ty === 0;
    const angle = attributes.angle;
    const turn = angle.degrees !== 0;
    const normal = angle.normalize();
    const deg = normal.degrees;
    const r = normal.radians;
    const cos = Math.cos(r);
    const sin = Math.sin(r);
    const mirror = attributes.mirrored;
    const ox = position.x;
    const oy = position.y;
    const coords = renderer.takes_coords;
    const line = renderer.line as unknown as (xy: Float64Array | Vec2[], width?: number, color?: Color) => void;
    const xy = layout.xy;
    const ends = layout.ends;
    if (matrix) state.matrix = Matrix3.identity();
    try {
      let k = 0;
      for (let s = 0; s < ends.length; s++) {
        const n = ends[s]! - k;
        const buffer = coords ? stroke_buffer(n) : null;
        const points = coords ? null : new Array<Vec2>(n);
        for (let i = 0; i < n; i++, k++) {
          const lx = mirror ? -xy[2 * k]! : xy[2 * k]!;
          const ly = xy[2 * k + 1]!;
          let rx = lx;
          let ry = ly;
          if (turn) {
            if (deg === 0) {
              // unchanged
            } else if (deg === 90) {
              rx = ly;
              ry = -lx;
            } else if (deg === 180) {
              rx = -lx;
              ry = -ly;
            } else if (deg === 270) {
              rx = -ly;
              ry = lx;
            } else {
              rx = lx * cos + ly * sin;
              ry = ly * cos - lx * sin;
            }
          }
          const mx = (rx + ox) * FONT_UNITS_TO_MM;
          const my = (ry + oy) * FONT_UNITS_TO_MM;
          const wx = identity ? mx : mx * a + my * c + tx;
          const wy = identity ? my : mx * b + my * d + ty;
          if (wx !== wx || wy !== wy) throw new Error(`Invalid parameters x: ${String(wx)}, y: ${String(wy)}.`);
          if (buffer) {
            buffer[2 * i] = wx;
            buffer[2 * i + 1] = wy;
          } else points![i] = new Vec2(wx, wy);
        }
        line.call(renderer, buffer ?? points!, width, color);
      }
    } finally {
      if (matrix) state.matrix = matrix;
    }
  }
}

/** A text's strokes in font units, about the text's position: stroke s ends before point ends[s]. */
interface TextLayout {
  readonly sx: number;
  readonly sy: number;
  readonly stroke_width: number;
  readonly italic: boolean;
  readonly underlined: boolean;
  readonly h_align: string;
  readonly v_align: string;
  readonly line_spacing: number;
  readonly xy: Float64Array;
  readonly ends: Uint32Array;
}

// the layouts of recent texts, by text: at most this many in all, and a few per text,
const LAYOUT_CACHE_SIZE = 8192;
const LAYOUTS_PER_TEXT = 16;
// and at most this many stroke coordinates (8 MiB): long texts do not crowd the memory
const LAYOUT_CACHE_NUMBERS = 1 << 20;
const layouts = new Map<string, TextLayout[]>();
let kept_layouts = 0;
let kept_numbers = 0;

type GlyphEmitter = (glyph: StrokeGlyph, size: Vec2, at: Vec2, tilt: number) => void;

const ORIGIN = new Vec2(0, 0);
const UNIT_SIZE = new Vec2(1, 1);

// one coordinate buffer per stroke length, reused for every stroke of that length
const stroke_buffers: Float64Array[] = [];

function stroke_buffer(n: number): Float64Array {
  return (stroke_buffers[n] ??= new Float64Array(2 * n));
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

// A symbol's graphic text: library coordinates (y up), turned and mirrored with its symbol.

import { Angle, BBox, Vec2 } from '../../base/math';
import { EDAText, IU_PER_MM } from './eda-text';

export class LibText extends EDAText {
  override get shown_text(): string {
    return this.text;
  }

  /** The box on the sheet (y down): the text box turned by the text angle about the text position. */
  get bounding_box(): BBox {
    const box = this.get_text_box(undefined, true).mirror_vertical();
    const turn = this.text_angle.negative();
    const start = turn.rotate_point(box.start, this.text_pos);
    const end = turn.rotate_point(box.end, this.text_pos);
    return BBox.from_points([start, end]).mirror_vertical();
  }

  /** Where the text is drawn from, on the sheet: the box centre, moved to the aligned side along the text. */
  get world_pos(): Vec2 {
    const box = this.bounding_box;
    const pos = box.center;
    if (this.text_angle.is_vertical()) {
      if (this.h_align === 'left') pos.y = box.y2;
      else if (this.h_align === 'right') pos.y = box.y;
    } else {
      if (this.h_align === 'left') pos.x = box.x;
      else if (this.h_align === 'right') pos.x = box.x2;
    }
    return pos;
  }

  /** Moves the text position between its aligned anchor and the centre of its box (inverse: back). */
  normalize_justification(inverse: boolean): void {
    const box = this.get_text_box();
    const delta = new Vec2(0, 0);
    if (this.text_angle.is_horizontal()) {
      if (this.h_align === 'left') delta.x = box.w / 2;
      else if (this.h_align === 'right') delta.x = -box.w / 2;
      if (this.v_align === 'top') delta.y = -box.h / 2;
      else if (this.v_align === 'bottom') delta.y = box.h / 2;
    } else {
      if (this.h_align === 'left') delta.y = box.w / 2;
      else if (this.h_align === 'right') delta.y = -box.w / 2;
      if (this.v_align === 'top') delta.x = box.h / 2;
      else if (this.v_align === 'bottom') delta.x = -box.h / 2;
    }
    this.text_pos = this.text_pos.add(inverse ? delta.multiply(-1) : delta);
  }

  /** A quarter turn about the centre, counter-clockwise or clockwise. */
  rotate(center: Vec2, ccw = false): void {
    this.normalize_justification(false);
    this.text_pos = Angle.from_degrees(ccw ? -90 : 90).rotate_point(this.text_pos, center);
    if (this.text_angle.is_horizontal()) {
      this.text_angle = Angle.from_degrees(90);
    } else {
      this.text_angle = Angle.from_degrees(0);
      this.#swap_h();
      this.#swap_v();
    }
    this.normalize_justification(true);
  }

  mirror_horizontally(center: Vec2): void {
    this.normalize_justification(false);
    this.text_pos = new Vec2(center.x - (this.text_pos.x - center.x), this.text_pos.y);
    if (this.text_angle.is_horizontal()) this.#swap_h();
    else this.#swap_v();
    this.normalize_justification(true);
  }

  mirror_vertically(center: Vec2): void {
    this.normalize_justification(false);
    this.text_pos = new Vec2(this.text_pos.x, center.y - (this.text_pos.y - center.y));
    if (this.text_angle.is_horizontal()) this.#swap_v();
    else this.#swap_h();
    this.normalize_justification(true);
  }

  /** Places the text with its symbol: quarter turns, mirrors, then the symbol position (y up). */
  apply_symbol_transformations(position: Vec2, rotations: number, mirror_x: boolean, mirror_y: boolean): void {
    const origin = new Vec2(0, 0);
    for (let i = 0; i < rotations; i++) this.rotate(origin, true);
    if (mirror_x) this.mirror_vertically(origin);
    if (mirror_y) this.mirror_horizontally(origin);
    this.text_pos = this.text_pos.add(new Vec2(position.x * IU_PER_MM, -position.y * IU_PER_MM));
  }

  #swap_h(): void {
    if (this.h_align === 'left') this.h_align = 'right';
    else if (this.h_align === 'right') this.h_align = 'left';
  }

  #swap_v(): void {
    if (this.v_align === 'top') this.v_align = 'bottom';
    else if (this.v_align === 'bottom') this.v_align = 'top';
  }
}

// A field of a placed symbol or a sheet: kept in the symbol's own frame and drawn through its transform.

import { Angle, BBox, Matrix3, Vec2 } from '../../base/math';
import { EDAText } from './eda-text';

/** What a field needs of its symbol or sheet: its position (internal units) and transform. */
export interface SchFieldParent {
  position: Vec2;
  transform: Matrix3;
  is_symbol: boolean;
}

export class SchField extends EDAText {
  constructor(
    text: string,
    public parent?: SchFieldParent,
  ) {
    super(text);
  }

  override get shown_text(): string {
    return this.text === '~' ? '' : this.text;
  }

  /** The angle the text is drawn at: a symbol turned by a quarter turn turns its fields with it. */
  get draw_rotation(): Angle {
    const angle = this.text_angle.degrees;
    const turned = Math.abs(this.parent?.transform.elements[1] ?? 0) === 1;
    if (!turned) return this.text_angle;
    return Angle.from_degrees(angle === 0 || angle === 180 ? 90 : 0);
  }

  /** The text position on the sheet. */
  get position(): Vec2 {
    const p = this.parent;
    if (!p) return this.text_pos;
    return p.transform.transform(this.text_pos.sub(p.position)).add(p.position);
  }

  get bounding_box(): BBox {
    const box = this.get_text_box();
    const p = this.parent;
    if (!p?.is_symbol) return box;
    const rel = this.text_pos.sub(p.position);
    // each corner relative to the symbol, turned about the text, mirrored in y, through the symbol's
    // transform and back to the symbol's place
    const corner = (c: Vec2) => {
      const q = this.text_angle.rotate_point(c.sub(p.position), rel);
      return p.transform.transform(new Vec2(q.x, 2 * rel.y - q.y)).add(p.position);
    };
    return BBox.from_points([corner(box.start), corner(box.end)]);
  }
}

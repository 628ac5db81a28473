// A schematic text or label: its angle gives a spin style that keeps it readable.

import { Angle } from '../../base/math';
import type { At } from '../common';
import { EDAText } from './eda-text';

export class SchText extends EDAText {
  override apply_at(at: At): void {
    super.apply_at(at);
    this.set_spin_style_from_angle(this.text_angle);
  }

  /** 90 and 270 read upwards, 180 reads left to right from its right end; always bottom-aligned. */
  set_spin_style_from_angle(angle: Angle): void {
    switch (angle.degrees) {
      case 90:
        this.text_angle = Angle.from_degrees(90);
        this.h_align = 'left';
        break;
      case 180:
        this.text_angle = Angle.from_degrees(0);
        this.h_align = 'right';
        break;
      case 270:
        this.text_angle = Angle.from_degrees(90);
        this.h_align = 'right';
        break;
      default:
        this.text_angle = Angle.from_degrees(0);
        this.h_align = 'left';
    }
    this.v_align = 'bottom';
  }
}

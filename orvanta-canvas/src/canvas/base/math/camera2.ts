// A 2D camera: viewport, centre, zoom, rotation and an optional horizontal flip.

import { Angle } from './angle';
import { BBox } from './bbox';
import { Matrix3 } from './matrix3';
import { Vec2 } from './vec2';

export class Camera2 {
  constructor(
    public viewport_size: Vec2 = new Vec2(0, 0),
    public center: Vec2 = new Vec2(0, 0),
    public zoom = 1,
    public rotation: Angle = new Angle(0),
    public flipped = false,
  ) {}

  get matrix(): Matrix3 {
    const mx = this.viewport_size.x / 2;
    const my = this.viewport_size.y / 2;
    const z = this.zoom;
    const dx = this.center.x - this.center.x * z;
    const dy = this.center.y - this.center.y * z;
    const left = this.flipped ? -(this.center.x + mx) + dx : -(this.center.x - mx) + dx;
    const top = -(this.center.y - my) + dy;
    return Matrix3.identity()
      .scale_self(this.flipped ? -1 : 1, 1)
      .translate_self(left, top)
      .rotate_self(this.rotation)
      .scale_self(z, z);
  }

  get bbox(): BBox {
    const m = this.matrix.inverse();
    const a = m.transform(new Vec2(0, 0));
    const b = m.transform(this.viewport_size);
    return BBox.from_corners(a.x, a.y, b.x, b.y);
  }

  set bbox(box: BBox) {
    this.zoom = Math.min(this.viewport_size.x / box.w, this.viewport_size.y / box.h);
    this.center = box.center;
  }

  screen_to_world(v: Vec2): Vec2 {
    return this.matrix.inverse().transform(v);
  }

  world_to_screen(v: Vec2): Vec2 {
    return this.matrix.transform(v);
  }
}

export { Angle } from './angle';
export { Arc, arc_center_from_three_points, type ArcDirection } from './arc';
export { BBox } from './bbox';
export { Camera2 } from './camera2';
export { Matrix3, type Transform2D } from './matrix3';
export { Vec2, type Vec2Like } from './vec2';

// Solid and dashed strokes of items with stroke parameters.

import { Vec2 } from '../../base/math';

/** A stroke type with dash and gap ratios; the model's stroke parameters fit this shape. */
export interface StrokeParams {
  stroke?: { type?: string };
  dashed_line_gap_ratio?: number;
  dashed_line_dash_ratio?: number;
}

const LINE_CORRECTION = 1;
/**
 * The pen whose pattern a dashed stroke of width 0 takes: KiCad plots such a stroke with its 0.1 mm
 * default pen, and the line itself is drawn as thin as it goes.
 */
const ZERO_WIDTH_PATTERN_PEN = 0.1;

export class StrokePainter {
  /** Whether a stroke of these parameters is drawn whole, in one piece. */
  static is_solid(params: StrokeParams | null | undefined): boolean {
    const type = params?.stroke?.type ?? 'default';
    return type === 'solid' || type === 'default';
  }

  static line(points: Vec2[], width: number, params: StrokeParams | null | undefined,
    draw: (points: Vec2[]) => void): void {
    const type = params?.stroke?.type ?? 'default';
    if (StrokePainter.is_solid(params)) {
      draw(points);
      return;
    }
    const pen = width === 0 ? ZERO_WIDTH_PATTERN_PEN : width;
    const dot = Math.max(1 - LINE_CORRECTION, 0.2) * pen;
    const gap = Math.max((params?.dashed_line_gap_ratio ?? 3) + LINE_CORRECTION, 1) * pen;
    const dash = Math.max((params?.dashed_line_dash_ratio ?? 12) - LINE_CORRECTION, 1) * pen;
    const patterns: Record<string, number[]> = {
      dash: [dash, gap],
      dot: [dot, gap],
      dash_dot: [dash, gap, dot, gap],
      dash_dot_dot: [dash, gap, dot, gap, dot, gap],
    };
    const pattern = patterns[type];
    if (!pattern) return;
    for (let i = 0; i + 1 < points.length; i++) {
      const a = points[i]!;
      const b = points[i + 1]!;
      const d = b.sub(a);
      const len = d.magnitude;
      if (len === 0 || pattern.every((p) => p <= 0)) continue;
      const dir = d.multiply(1 / len);
      let at = 0;
      let k = 0;
      while (at < len) {
        const step = Math.min(pattern[k % pattern.length]!, len - at);
        if (step <= 0) break;
        if (k % pattern.length % 2 === 0) draw([a.add(dir.multiply(at)), a.add(dir.multiply(at + step))]);
        at += step;
        k++;
      }
    }
  }
}

// The pure parts of the 3D view: checking the STEP reader's answer and
// placing the model and the camera around it.

export interface OcctMesh {
  attributes: { position: { array: ArrayLike<number> }; normal?: { array: ArrayLike<number> } };
  index?: { array: ArrayLike<number> };
  color?: [number, number, number];
}

export interface OcctResult {
  success: boolean;
  meshes?: OcctMesh[];
}

export interface MeshData {
  position: number[];
  normal: number[] | null;
  index: number[] | null;
  color: [number, number, number] | null;
}

export const NO_GEOMETRY = 'STEP parse produced no geometry';

/** The reader's meshes as plain arrays; throws when the reader found nothing to draw. */
export function readerMeshes(result: OcctResult | null | undefined): MeshData[] {
  if (!result || !result.success || !result.meshes || result.meshes.length === 0) throw new Error(NO_GEOMETRY);
  return result.meshes.map((m) => ({
    position: Array.from(m.attributes.position.array),
    normal: m.attributes.normal ? Array.from(m.attributes.normal.array) : null,
    index: m.index ? Array.from(m.index.array) : null,
    color: m.color ? [m.color[0], m.color[1], m.color[2]] : null,
  }));
}

export interface Frame {
  /** Moves the model's box centre to the origin. */
  offset: [number, number, number];
  /** The model's size: its largest extent, or 1 for a flat point. */
  size: number;
  camera: [number, number, number];
  near: number;
  far: number;
}

export function frameModel(min: [number, number, number], max: [number, number, number]): Frame {
  const [x0, y0, z0] = min;
  const [x1, y1, z1] = max;
  const largest = Math.max(x1 - x0, y1 - y0, z1 - z0);
  const s = largest > 0 && Number.isFinite(largest) ? largest : 1;
  const offset: [number, number, number] = [-(x0 + x1) / 2, -(y0 + y1) / 2, -(z0 + z1) / 2];
  return { offset, size: s, camera: [1.6 * s, 1.2 * s, 1.6 * s], near: s / 100, far: s * 100 };
}

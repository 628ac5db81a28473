import { describe, expect, it } from 'vitest';
import { frameModel, NO_GEOMETRY, readerMeshes } from './frame';

describe('3D framing', () => {
  it('centres the model and stands the camera off by its size', () => {
    const f = frameModel([0, 0, 0], [10, 4, 2]);
    expect(f.offset).toEqual([-5, -2, -1]);
    expect(f.size).toBe(10);
    expect(f.camera).toEqual([16, 12, 16]);
    expect([f.near, f.far]).toEqual([0.1, 1000]);
  });

  it('takes size 1 for a model without extent', () => {
    expect(frameModel([3, 3, 3], [3, 3, 3]).size).toBe(1);
  });

  it.each([
    ['no success', { success: false, meshes: [{ attributes: { position: { array: [0, 0, 0] } } }] }],
    ['no meshes', { success: true, meshes: [] }],
    ['meshes missing', { success: true }],
    ['no answer', null],
  ])('refuses a reader answer with %s', (_, result) => {
    expect(() => readerMeshes(result as never)).toThrow(NO_GEOMETRY);
  });

  it('keeps colour, normals and index when present', () => {
    const [m] = readerMeshes({
      success: true,
      meshes: [{ attributes: { position: { array: [0, 0, 0, 1, 0, 0, 0, 1, 0] } }, index: { array: [0, 1, 2] },
        color: [1, 0, 0] }],
    });
    expect(m).toEqual({ position: [0, 0, 0, 1, 0, 0, 0, 1, 0], normal: null, index: [0, 1, 2], color: [1, 0, 0] });
  });
});

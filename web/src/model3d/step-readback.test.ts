// The STEP models of the local parts API (tools/parts-api/stepgen.py) read
// back with the STEP reader the 3D view uses: every package gives one mesh
// per solid (body and leads), with triangles, where the generator put it.
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeAll, describe, expect, it } from 'vitest';

interface OcctMesh {
  attributes: { position: { array: number[] } };
  index: { array: number[] };
  brep_faces: unknown[];
}
interface OcctResult {
  success: boolean;
  meshes: OcctMesh[];
}
interface Occt {
  ReadStepFile(content: Uint8Array, params: null): OcctResult;
}

const here = dirname(fileURLToPath(import.meta.url));
const tools = resolve(here, '../../../tools/parts-api');
const loadOcct = createRequire(import.meta.url)('occt-import-js') as () => Promise<Occt>;

// A spread of the demo library's packages, with the solids each model has:
// the body and one per lead (a chip or a two-terminal case has two ends).
// Some families carry a number of their own (SOT-23, TO-220, CASE-D-7343):
// that is no lead count.
const SOLIDS: Record<string, number> = {
  '0603': 3, R_0805: 3, 'SOT-23': 4, 'SOT-23-3L': 4, 'SOT-23-5': 6, 'SOT-323': 4, 'SOT-223': 5, 'SC-70-5': 6,
  'SOIC-8': 9, 'TSSOP-14': 15, 'QFN-16(3x3)': 17, 'SMA(DO-214AC)': 3, 'CASE-D-7343': 3, 'TO-220': 4,
  'TO-252-2(DPAK)': 3, 'LQFP-100(14x14)': 101,
};
const PACKAGES = Object.keys(SOLIDS);

type Box = [number, number, number, number, number, number];
interface Model {
  text: string;
  boxes: Box[];
}

// The models as the stand-in serves them (title as in partdata.py), with the
// boxes they were drawn from.
function generate(packages: string[]): Record<string, Model> {
  const script = [
    'import json, sys',
    `sys.path.insert(0, ${JSON.stringify(tools)})`,
    'import partdata, stepgen',
    'out = {}',
    'for p in json.loads(sys.stdin.read()):',
    '    out[p] = {"text": stepgen.step_text(p, partdata._model_title(p)), "boxes": stepgen.boxes_for(p)}',
    'print(json.dumps(out))',
  ].join('\n');
  const r = spawnSync('python3', ['-c', script], { input: JSON.stringify(packages), encoding: 'utf8',
    maxBuffer: 64 << 20 });
  if (r.status !== 0) throw new Error(`stepgen failed: ${r.stderr}`);
  return JSON.parse(r.stdout) as Record<string, Model>;
}

function bounds(mesh: OcctMesh): Box {
  const p = mesh.attributes.position.array;
  const lo = [Infinity, Infinity, Infinity];
  const hi = [-Infinity, -Infinity, -Infinity];
  for (let i = 0; i < p.length; i += 3) {
    for (let k = 0; k < 3; k++) {
      lo[k] = Math.min(lo[k]!, p[i + k]!);
      hi[k] = Math.max(hi[k]!, p[i + k]!);
    }
  }
  return [lo[0]!, lo[1]!, lo[2]!, hi[0]!, hi[1]!, hi[2]!];
}

const bytes = (text: string) => new TextEncoder().encode(text);

describe('STEP models of the local parts API', { timeout: 60_000 }, () => {
  let occt: Occt;
  let models: Record<string, Model>;
  beforeAll(async () => {
    occt = await loadOcct();
    models = generate(PACKAGES);
  }, 60_000);

  it.each(PACKAGES)('%s reads as one mesh per solid, each a box with triangles', (pkg) => {
    const model = models[pkg]!;
    expect(model.text.startsWith('ISO-10303-21;')).toBe(true);
    const result = occt.ReadStepFile(bytes(model.text), null);
    expect(result.success).toBe(true);
    expect(model.boxes.length).toBe(SOLIDS[pkg]);
    expect(result.meshes.length).toBe(model.boxes.length);
    result.meshes.forEach((mesh, i) => {
      const triangles = mesh.index.array.length / 3;
      expect(triangles).toBeGreaterThanOrEqual(12); // six faces of two triangles at least
      expect(mesh.brep_faces.length).toBe(6);
      for (const index of mesh.index.array) expect(index).toBeLessThan(mesh.attributes.position.array.length / 3);
      // In millimetres, where the generator put the box.
      const got = bounds(mesh);
      model.boxes[i]!.forEach((v, k) => expect(got[k]).toBeCloseTo(v, 4));
    });
  });

  // The boxes of a model share their corners and axes: each point and each
  // direction is written once and named by all its users.
  it.each(['SOT-23', 'LQFP-100(14x14)'])('%s writes each point and each direction once', (pkg) => {
    const shared = [...models[pkg]!.text.matchAll(/^#\d+=((?:CARTESIAN_POINT|DIRECTION)\(.*\);)$/gm)].map((m) => m[1]);
    expect(shared.length).toBeGreaterThan(0);
    expect(new Set(shared).size).toBe(shared.length);
  });

  it('a cut-off model gives no meshes', () => {
    const text = models['SOIC-8']!.text;
    const result = occt.ReadStepFile(bytes(text.slice(0, text.indexOf('MANIFOLD_SOLID_BREP'))), null);
    expect(result.success && result.meshes.length > 0).toBe(false);
  });
});

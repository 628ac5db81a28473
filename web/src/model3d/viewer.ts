// The 3D model view: STEP text read into triangle meshes by the OpenCASCADE
// reader (WebAssembly), shown in a lit three.js scene with orbit controls.
// This module is its own chunk, loaded when a 3D tab is first opened.

import wasmUrl from 'occt-import-js/dist/occt-import-js.wasm?url';
import {
  Box3,
  BufferAttribute,
  BufferGeometry,
  Color,
  DirectionalLight,
  Group,
  HemisphereLight,
  Mesh,
  MeshStandardMaterial,
  PerspectiveCamera,
  Scene,
  Vector3,
  WebGLRenderer,
} from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { frameModel } from './frame';
import type { ReaderReply, ReaderRequest, WorkerMesh } from './reader-protocol';

export const BACKGROUND = 0x15171c;
export const DEFAULT_COLOUR = 0x9aa7b4;
const FALLBACK_SIZE = 400;

/** Thrown for a queued read whose view was closed before its turn came. */
export const VIEW_CLOSED = '3D view closed';

interface StepReader {
  /**
   * Reads one STEP text after the reads queued before it; `started` settles
   * when the reader takes it up. A read whose view is no longer wanted by
   * then is dropped: both reject with VIEW_CLOSED.
   */
  read(bytes: Uint8Array, wanted: () => boolean): { started: Promise<void>; meshes: Promise<WorkerMesh[]> };
}

/** The WebAssembly module compiled while it downloads, when its content type allows. */
async function compileReaderModule(): Promise<WebAssembly.Module> {
  const response = await fetch(wasmUrl, { credentials: 'same-origin' });
  if (!response.ok) throw new Error(`STEP reader not loaded: HTTP ${response.status}`);
  const type = response.headers.get('content-type') ?? '';
  if (typeof WebAssembly.compileStreaming === 'function' && type.startsWith('application/wasm')) {
    return WebAssembly.compileStreaming(response);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}

/**
 * The reader thread with its one reader instance. Requests are answered in
 * order; a reader that failed to start fails every request.
 */
async function startReader(): Promise<StepReader> {
  const module = await compileReaderModule();
  const worker = new Worker(new URL('./reader.worker.ts', import.meta.url));
  const pending = new Map<number, { ok: (m: WorkerMesh[]) => void; fail: (e: Error) => void }>();
  let nextId = 0;
  await new Promise<void>((ready, broken) => {
    worker.onmessage = (ev: MessageEvent<ReaderReply>) => {
      const reply = ev.data;
      if (reply.kind === 'ready') return ready();
      if (reply.kind === 'broken') return broken(new Error(reply.message));
      const waiter = pending.get(reply.id);
      pending.delete(reply.id);
      if (reply.kind === 'meshes') waiter?.ok(reply.meshes);
      else waiter?.fail(new Error(reply.message));
    };
    worker.onerror = (ev) => {
      ev.preventDefault();
      const error = new Error(ev.message || 'STEP reader failed');
      broken(error);
      for (const waiter of pending.values()) waiter.fail(error);
      pending.clear();
    };
    worker.postMessage({ kind: 'start', module } satisfies ReaderRequest);
  });
  let queue: Promise<unknown> = Promise.resolve();
  return {
    read(bytes, wanted) {
      const started = queue.then(() => {
        if (!wanted()) throw new Error(VIEW_CLOSED);
      });
      const meshes = started.then(
        () =>
          new Promise<WorkerMesh[]>((ok, fail) => {
            const id = nextId++;
            pending.set(id, { ok, fail });
            worker.postMessage({ kind: 'read', id, bytes } satisfies ReaderRequest, [bytes.buffer]);
          }),
      );
      queue = meshes.catch(() => {});
      return { started, meshes };
    },
  };
}

let reader: Promise<StepReader> | null = null;
/** The STEP reader, created once; a failed creation stays failed for the page's life. */
function stepReader(): Promise<StepReader> {
  reader ??= startReader();
  return reader;
}

/** Starts the STEP reader ahead of the first mount; a failure shows at the mount. */
export function prepareStepViewer(): void {
  stepReader().catch(() => {});
}

export async function mountStepViewer(container: HTMLElement, stepText: string): Promise<() => void> {
  const bytes = new TextEncoder().encode(stepText);
  const read = (await stepReader()).read(bytes, () => container.isConnected);
  read.meshes.catch(() => {});
  await read.started;
  const width = container.clientWidth || FALLBACK_SIZE;
  const height = container.clientHeight || FALLBACK_SIZE;

  // While the reader works: the renderer, with the one shader program the
  // model's materials share already built. Its canvas goes into the
  // container only once there is a model to show.
  let renderer: WebGLRenderer | null = null;
  let rendererError: unknown = null;
  try {
    renderer = new WebGLRenderer({ antialias: true });
    renderer.setPixelRatio(window.devicePixelRatio);
    renderer.setSize(width, height);
    warmUp(renderer, width / height);
  } catch (e) {
    rendererError = e;
  }

  let meshes: WorkerMesh[];
  try {
    meshes = await read.meshes;
  } catch (e) {
    renderer?.dispose();
    throw e;
  }
  if (!renderer) throw rendererError;
  const view = renderer;

  const scene = new Scene();
  scene.background = new Color(BACKGROUND);
  const group = new Group();
  for (const m of meshes) {
    const geometry = new BufferGeometry();
    geometry.setAttribute('position', new BufferAttribute(m.position, 3));
    if (m.normal) geometry.setAttribute('normal', new BufferAttribute(m.normal, 3));
    if (m.index) geometry.setIndex(new BufferAttribute(m.index, 1));
    if (!m.normal) geometry.computeVertexNormals();
    const colour = m.color ? new Color(m.color[0], m.color[1], m.color[2]) : new Color(DEFAULT_COLOUR);
    group.add(new Mesh(geometry, material(colour)));
  }
  scene.add(group);
  const box = new Box3().setFromObject(group);
  const min = box.min.toArray() as [number, number, number];
  const max = box.max.toArray() as [number, number, number];
  const frame = frameModel(min, max);
  group.position.set(...frame.offset);

  const camera = new PerspectiveCamera(45, width / height, frame.near, frame.far);
  camera.position.set(...frame.camera);
  camera.lookAt(new Vector3(0, 0, 0));
  addLights(scene);
  container.appendChild(view.domElement);
  const controls = new OrbitControls(camera, view.domElement);
  controls.enableDamping = true;

  let stopped = false;
  let handle = 0;
  const loop = () => {
    if (stopped) return;
    handle = requestAnimationFrame(loop);
    controls.update();
    view.render(scene, camera);
  };
  loop();

  const onResize = () => {
    const w = container.clientWidth || width;
    const h = container.clientHeight || height;
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
    view.setSize(w, h);
  };
  window.addEventListener('resize', onResize);

  return () => {
    stopped = true;
    cancelAnimationFrame(handle);
    window.removeEventListener('resize', onResize);
    controls.dispose();
    disposeGroup(group);
    view.dispose();
    view.domElement.remove();
  };
}

const material = (colour: Color) => new MeshStandardMaterial({ color: colour, metalness: 0.25, roughness: 0.6 });

function addLights(scene: Scene): void {
  scene.add(new HemisphereLight(0xffffff, 0x404040, 1.2));
  const sun = new DirectionalLight(0xffffff, 1);
  sun.position.set(1, 1, 1);
  scene.add(sun);
}

/** Builds the shader program of the model's scene (a lit standard material) ahead of the model. */
function warmUp(renderer: WebGLRenderer, aspect: number): void {
  const scene = new Scene();
  scene.background = new Color(BACKGROUND);
  addLights(scene);
  const geometry = new BufferGeometry();
  geometry.setAttribute('position', new BufferAttribute(new Float32Array(9), 3));
  geometry.setAttribute('normal', new BufferAttribute(new Float32Array(9), 3));
  geometry.setIndex(new BufferAttribute(new Uint32Array([0, 1, 2]), 1));
  const mesh = new Mesh(geometry, material(new Color(DEFAULT_COLOUR)));
  scene.add(mesh);
  renderer.compile(scene, new PerspectiveCamera(45, aspect, 0.1, 10));
  geometry.dispose();
  mesh.material.dispose();
}

function disposeGroup(group: Group): void {
  group.traverse((obj) => {
    if (!(obj instanceof Mesh)) return;
    obj.geometry.dispose();
    const mats = Array.isArray(obj.material) ? obj.material : [obj.material];
    for (const m of mats) m.dispose();
  });
}

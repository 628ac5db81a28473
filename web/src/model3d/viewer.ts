// The 3D model view: STEP text read into triangle meshes by the OpenCASCADE
// reader (WebAssembly), shown in a lit three.js scene with orbit controls.
// This module is its own chunk, loaded when a 3D tab is first opened.

import occtImport from 'occt-import-js';
import wasmUrl from 'occt-import-js/dist/occt-import-js.wasm?url';
import {
  Box3,
  BufferGeometry,
  Color,
  DirectionalLight,
  Float32BufferAttribute,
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
import { frameModel, type OcctResult, readerMeshes } from './frame';

export const BACKGROUND = 0x15171c;
export const DEFAULT_COLOUR = 0x9aa7b4;
const FALLBACK_SIZE = 400;

interface Occt {
  ReadStepFile(content: Uint8Array, params: null): OcctResult;
}

let reader: Promise<Occt> | null = null;
/** The STEP reader, created once; a failed creation stays failed for the page's life. */
function stepReader(): Promise<Occt> {
  reader ??= occtImport({ locateFile: () => wasmUrl }) as Promise<Occt>;
  return reader;
}

export async function mountStepViewer(container: HTMLElement, stepText: string): Promise<() => void> {
  const occt = await stepReader();
  const result = occt.ReadStepFile(new TextEncoder().encode(stepText), null);
  const meshes = readerMeshes(result);
  const width = container.clientWidth || FALLBACK_SIZE;
  const height = container.clientHeight || FALLBACK_SIZE;

  const scene = new Scene();
  scene.background = new Color(BACKGROUND);
  const group = new Group();
  for (const m of meshes) {
    const geometry = new BufferGeometry();
    geometry.setAttribute('position', new Float32BufferAttribute(m.position, 3));
    if (m.normal) geometry.setAttribute('normal', new Float32BufferAttribute(m.normal, 3));
    if (m.index) geometry.setIndex(m.index);
    if (!m.normal) geometry.computeVertexNormals();
    const colour = m.color ? new Color(m.color[0], m.color[1], m.color[2]) : new Color(DEFAULT_COLOUR);
    const material = new MeshStandardMaterial({ color: colour, metalness: 0.25, roughness: 0.6 });
    group.add(new Mesh(geometry, material));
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
  scene.add(new HemisphereLight(0xffffff, 0x404040, 1.2));
  const sun = new DirectionalLight(0xffffff, 1);
  sun.position.set(1, 1, 1);
  scene.add(sun);

  let renderer: WebGLRenderer;
  try {
    renderer = new WebGLRenderer({ antialias: true });
  } catch (e) {
    disposeGroup(group);
    throw e;
  }
  renderer.setPixelRatio(window.devicePixelRatio);
  renderer.setSize(width, height);
  container.appendChild(renderer.domElement);
  const controls = new OrbitControls(camera, renderer.domElement);
  controls.enableDamping = true;

  let stopped = false;
  let handle = 0;
  const loop = () => {
    if (stopped) return;
    handle = requestAnimationFrame(loop);
    controls.update();
    renderer.render(scene, camera);
  };
  loop();

  const onResize = () => {
    const w = container.clientWidth || width;
    const h = container.clientHeight || height;
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
    renderer.setSize(w, h);
  };
  window.addEventListener('resize', onResize);

  return () => {
    stopped = true;
    cancelAnimationFrame(handle);
    window.removeEventListener('resize', onResize);
    controls.dispose();
    disposeGroup(group);
    renderer.dispose();
    renderer.domElement.remove();
  };
}

function disposeGroup(group: Group): void {
  group.traverse((obj) => {
    if (!(obj instanceof Mesh)) return;
    obj.geometry.dispose();
    const mats = Array.isArray(obj.material) ? obj.material : [obj.material];
    for (const m of mats) m.dispose();
  });
}

// The STEP reader's own thread: one OpenCASCADE reader instance for the life
// of the page, instantiated from the WebAssembly module that the view compiled
// and sent over, reading one STEP text per request. The page's thread stays
// free meanwhile to set up the renderer.

import occtImport from 'occt-import-js';
import { type OcctResult, readerMeshes } from './frame';
import type { ReaderReply, ReaderRequest, WorkerMesh } from './reader-protocol';

interface Occt {
  ReadStepFile(content: Uint8Array, params: null): OcctResult;
}

type Instantiate = (
  imports: WebAssembly.Imports,
  done: (instance: WebAssembly.Instance, module: WebAssembly.Module) => void,
) => object;

const scope = self as unknown as {
  onmessage: ((ev: MessageEvent<ReaderRequest>) => void) | null;
  postMessage(message: ReaderReply, transfer?: Transferable[]): void;
};

let reader: Promise<Occt> | null = null;

function createReader(module: WebAssembly.Module): Promise<Occt> {
  return new Promise<Occt>((resolve, reject) => {
    const instantiateWasm: Instantiate = (imports, done) => {
      WebAssembly.instantiate(module, imports).then((instance) => done(instance, module), reject);
      return {};
    };
    const factory = occtImport as unknown as (options: object) => Promise<Occt>;
    factory({ instantiateWasm }).then(resolve, reject);
  });
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function read(occt: Occt, id: number, bytes: Uint8Array): void {
  let meshes: WorkerMesh[];
  try {
    meshes = readerMeshes(occt.ReadStepFile(bytes, null)).map((m) => ({
      position: Float32Array.from(m.position),
      normal: m.normal ? Float32Array.from(m.normal) : null,
      index: m.index ? Uint32Array.from(m.index) : null,
      color: m.color,
    }));
  } catch (e) {
    scope.postMessage({ kind: 'failed', id, message: message(e) });
    return;
  }
  const transfer: Transferable[] = [];
  for (const m of meshes) {
    transfer.push(m.position.buffer);
    if (m.normal) transfer.push(m.normal.buffer);
    if (m.index) transfer.push(m.index.buffer);
  }
  scope.postMessage({ kind: 'meshes', id, meshes }, transfer);
}

scope.onmessage = (ev) => {
  const req = ev.data;
  if (req.kind === 'start') {
    reader ??= createReader(req.module);
    reader.then(
      () => scope.postMessage({ kind: 'ready' }),
      (e: unknown) => scope.postMessage({ kind: 'broken', message: message(e) }),
    );
    return;
  }
  if (!reader) {
    scope.postMessage({ kind: 'failed', id: req.id, message: 'STEP reader not started' });
    return;
  }
  reader.then(
    (occt) => read(occt, req.id, req.bytes),
    (e: unknown) => scope.postMessage({ kind: 'failed', id: req.id, message: message(e) }),
  );
};

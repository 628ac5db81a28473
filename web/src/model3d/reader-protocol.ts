// Messages between the 3D view and its STEP reader thread (reader.worker.ts).

export interface WorkerMesh {
  position: Float32Array;
  normal: Float32Array | null;
  index: Uint32Array | null;
  color: [number, number, number] | null;
}

export type ReaderRequest =
  | { kind: 'start'; module: WebAssembly.Module }
  | { kind: 'read'; id: number; bytes: Uint8Array };

export type ReaderReply =
  | { kind: 'ready' }
  | { kind: 'broken'; message: string }
  | { kind: 'meshes'; id: number; meshes: WorkerMesh[] }
  | { kind: 'failed'; id: number; message: string };

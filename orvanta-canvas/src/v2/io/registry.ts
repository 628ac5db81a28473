// The four KiCad file kinds the preview reads and writes, each behind one IO
// plugin: a reader that refuses dialects outside its version window, and a
// writer at a fixed output version.

import { Footprint, KicadPCB } from '../../canvas/kicad/board';
import { KicadSch, KicadSymbolLib } from '../../canvas/kicad/schematic';
import { serializeBoard, serializeFootprintFile } from './board/serializer';
import { serializeSchematic, serializeSymbolLib } from './sch/serializer';
import { MIN_ACCEPTED_BOARD_VERSION, MIN_ACCEPTED_VERSION, PCB_OUTPUT_VERSION, SCH_OUTPUT_VERSION, SYM_OUTPUT_VERSION }
  from './versions';

export {
  MIN_ACCEPTED_BOARD_VERSION,
  MIN_ACCEPTED_VERSION,
  PCB_OUTPUT_VERSION,
  SCH_OUTPUT_VERSION,
  SYM_OUTPUT_VERSION,
} from './versions';

export type IoKind = 'kicad_sch' | 'kicad_sym' | 'kicad_pcb' | 'kicad_mod';

export interface IoModels {
  kicad_sch: KicadSch;
  kicad_sym: KicadSymbolLib;
  kicad_pcb: KicadPCB;
  kicad_mod: Footprint;
}

export interface IoPlugin<M> {
  readonly kind: string;
  readonly outputVersion: number;
  /** The accepted versions, both bounds inclusive. */
  readonly acceptsVersions: readonly [number, number];
  /** Builds the model; the file name only appears in messages. */
  parse(text: string, filename: string): M;
  serialize(model: M): string;
}

/** Fails unless the model's version lies in the window; answers the model. */
export function checkVersion<M extends { version?: unknown }>(
  kind: string,
  filename: string,
  model: M,
  [min, max]: readonly [number, number],
): M {
  const v = model.version;
  if (typeof v !== 'number' || !Number.isFinite(v)) {
    throw new Error(`${kind}: "${filename}" has no (version \u2026) header \u2014 not a valid document`);
  }
  if (v < min || v > max) {
    // the version as written: a fractional one cut to its whole part could name a version inside the window
    throw new Error(`${kind}: "${filename}" is version ${v}, outside the accepted dialect window [${min}, ${max}]`);
  }
  return model;
}

function plugin<M extends { version?: unknown }>(
  kind: string,
  outputVersion: number,
  min: number,
  build: (text: string, filename: string) => M,
  serialize: (model: M) => string,
): IoPlugin<M> {
  const acceptsVersions = [min, outputVersion] as const;
  return {
    kind,
    outputVersion,
    acceptsVersions,
    parse: (text, filename) => checkVersion(kind, filename, build(text, filename), acceptsVersions),
    serialize,
  };
}

export const SchIO: IoPlugin<KicadSch> = plugin(
  'kicad_sch',
  SCH_OUTPUT_VERSION,
  MIN_ACCEPTED_VERSION,
  (text, filename) => new KicadSch(filename, text),
  (model) => serializeSchematic(model),
);

export const SymIO: IoPlugin<KicadSymbolLib> = plugin(
  'kicad_sym',
  SYM_OUTPUT_VERSION,
  MIN_ACCEPTED_VERSION,
  (text, filename) => new KicadSymbolLib(filename, text),
  (model) => serializeSymbolLib(model),
);

export const PcbIO: IoPlugin<KicadPCB> = plugin(
  'kicad_pcb',
  PCB_OUTPUT_VERSION,
  MIN_ACCEPTED_BOARD_VERSION,
  (text, filename) => new KicadPCB(filename, text),
  (model) => serializeBoard(model),
);

export const FpIO: IoPlugin<Footprint> = plugin(
  'kicad_mod',
  PCB_OUTPUT_VERSION,
  MIN_ACCEPTED_BOARD_VERSION,
  (text) => new Footprint(text),
  (model) => serializeFootprintFile(model),
);

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export const ioRegistry = new Map<string, IoPlugin<any>>([
  ['kicad_sch', SchIO],
  ['kicad_sym', SymIO],
  ['kicad_pcb', PcbIO],
  ['kicad_mod', FpIO],
]);

/** The plugin of a file kind. */
export function ioFor<K extends IoKind>(kind: K): IoPlugin<IoModels[K]>;
export function ioFor(kind: string): IoPlugin<unknown>;
export function ioFor(kind: string): IoPlugin<unknown> {
  const found = ioRegistry.get(kind);
  if (found) return found;
  const kinds = ioRegistry.size ? [...ioRegistry.keys()].join(', ') : 'none';
  throw new Error(`IoRegistry: no IO plugin registered for "${kind}" (registered: ${kinds})`);
}

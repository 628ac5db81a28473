import type { Footprint, KicadPCB } from '../../../canvas/kicad/board';

export function serializeBoard(_pcb: KicadPCB): string {
  throw new Error('serializeBoard: not available yet');
}

export function serializeFootprintFile(_fp: Footprint): string {
  throw new Error('serializeFootprintFile: not available yet');
}

import type { KicadSch, KicadSymbolLib } from '../../../canvas/kicad/schematic';

export function serializeSchematic(_sch: KicadSch): string {
  throw new Error('serializeSchematic: not available yet');
}

export function serializeSymbolLib(_lib: KicadSymbolLib): string {
  throw new Error('serializeSymbolLib: not available yet');
}

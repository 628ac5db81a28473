// TEMPORARY local stand-in until the real placement is merged; never committed.
import type { Vec2 } from '../../../canvas/base/math';
import type { KicadSch, LibSymbol, SchematicSymbol } from '../../../canvas/kicad/schematic';
export interface MakeSymbolOptions { unit?: number; rotation?: number }
export function makeSchematicSymbol(_s: KicadSch, _l: LibSymbol, _id: string, _at: Vec2, _o: MakeSymbolOptions = {}):
  SchematicSymbol {
  throw new Error('placement not merged yet');
}

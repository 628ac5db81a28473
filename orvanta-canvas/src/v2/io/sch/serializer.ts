// Whole schematic and symbol library documents.

import type { KicadSch, KicadSymbolLib } from '../../../canvas/kicad/schematic';
import { normalize } from '../normalize';
import { SexprWriter } from '../sexpr-writer';
import { SYM_OUTPUT_VERSION } from '../versions';
import { writeLibSymbol } from './serializer-lib';

export function serializeSchematic(_sch: KicadSch): string {
  throw new Error('serializeSchematic: not available yet');
}

export function serializeSymbolLib(lib: KicadSymbolLib): string {
  const w = new SexprWriter();
  w.open('kicad_symbol_lib').integerPair('version', SYM_OUTPUT_VERSION);
  w.stringPair('generator', lib.generator ?? 'kicad_symbol_editor');
  if (lib.generator_version !== undefined) w.stringPair('generator_version', lib.generator_version);
  for (const s of lib.symbols) writeLibSymbol(w, s);
  w.close();
  return normalize(w.text());
}

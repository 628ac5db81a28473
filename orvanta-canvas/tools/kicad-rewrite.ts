// Reads KiCad files and writes them back through the IO registry:
//   tsx tools/kicad-rewrite.ts KIND OUT_DIR FILE...
// KIND is kicad_sch, kicad_sym, kicad_pcb or kicad_mod; each FILE is written
// under its own name into OUT_DIR. Exits 1 with the message on the first failure.

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { log } from '../src/canvas/kicad/parser';
import { ioFor } from '../src/v2/io/registry';

log.info = () => {};
const [kind, outDir, ...files] = process.argv.slice(2);
if (!kind || !outDir || files.length === 0) {
  console.error('usage: kicad-rewrite KIND OUT_DIR FILE...');
  process.exit(2);
}
try {
  const io = ioFor(kind);
  mkdirSync(outDir, { recursive: true });
  for (const f of files) writeFileSync(join(outDir, basename(f)), io.serialize(io.parse(readFileSync(f, 'utf8'), f)));
} catch (e) {
  console.error((e as Error).message);
  process.exit(1);
}

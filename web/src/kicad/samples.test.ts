// The catalog samples in tests/fixtures/catalog, converted and compared with
// reviewed KiCad texts. KiCad itself reads the same texts in tests/kicad/check.sh.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { footprintPreviewText, ovfpToKicadMod } from './land-pattern';
import { buildImportPayload } from './payload';
import { ndjsonToKicadSym, symbolPreviewText } from './symbol';

const here = dirname(fileURLToPath(import.meta.url));
const repoRoot = resolve(here, '../../..');
const fixtures = join(repoRoot, 'tests/fixtures/catalog');
const golden = join(here, 'testdata/golden');

const files = readdirSync(fixtures).sort();
const symbols = files.filter((f) => f.endsWith('.symbol.ndjson'));
const footprints = files.filter((f) => f.endsWith('.footprint.ovfp.json'));
const read = (name: string): string => readFileSync(join(fixtures, name), 'utf8');

describe('catalog samples', () => {
  it('are present in tests/fixtures/catalog', () => {
    expect(symbols.length).toBeGreaterThan(0);
    expect(footprints.length).toBeGreaterThan(0);
  });

  it.each(symbols)('symbol %s converts to its reviewed text', (file) => {
    const stem = file.replace('.symbol.ndjson', '');
    const text = ndjsonToKicadSym(read(file), stem);
    expect(text).toBe(readFileSync(join(golden, `${stem}.kicad_sym`), 'utf8'));
    expect(symbolPreviewText(read(file), stem)).toEqual({ text, error: null });
  });

  it.each(footprints)('footprint %s converts to its reviewed text', (file) => {
    const stem = file.replace('.footprint.ovfp.json', '');
    const text = ovfpToKicadMod(JSON.parse(read(file)));
    expect(text).toBe(readFileSync(join(golden, `${stem}.kicad_mod`), 'utf8'));
    expect(footprintPreviewText(read(file))).toEqual({ text, error: null });
  });

  it('the worked op-amp sample gives the worked import example', () => {
    const doc = JSON.parse(read('worked-r0603.footprint.ovfp.json'));
    doc.name = 'SOT-23-5';
    const fields = { description: 'Operational amplifier', manufacturer: 'Example Semi', mpn: 'OPAMP-1', lcscPartNumber: 'C100' };
    const payload = buildImportPayload(read('worked-opamp.symbol.ndjson'), JSON.stringify(doc), 'OPAMP-1', fields);
    expect(payload.symbolName).toBe('OPAMP');
    expect(payload.footprintName).toBe('SOT-23-5');
    expect(payload.symbolText).toContain('\t\t\t(property "Footprint" "orvanta-parts:SOT-23-5" (id 2) (at 0 5.08 0)\n');
    expect(payload.footprintText).toBe(
      readFileSync(join(golden, 'worked-r0603.kicad_mod'), 'utf8').replace('(footprint "R_0603"', '(footprint "SOT-23-5"'),
    );
  });
});

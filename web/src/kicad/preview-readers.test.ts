// The converted catalog samples are what the preview reads: each must pass
// the version window of its kind in the preview's IO registry.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { ioFor } from 'orvanta-canvas/v2/io';
import { ovfpToKicadMod } from './land-pattern';
import { ndjsonToKicadSym } from './symbol';

const fixtures = join(resolve(dirname(fileURLToPath(import.meta.url)), '../../..'), 'tests/fixtures/catalog');
const files = readdirSync(fixtures).sort();
const read = (name: string): string => readFileSync(join(fixtures, name), 'utf8');

describe('converted catalog samples in the preview readers', () => {
  it.each(files.filter((f) => f.endsWith('.symbol.ndjson')))('symbol %s reads at the lowest accepted version', (f) => {
    const lib = ioFor('kicad_sym').parse(ndjsonToKicadSym(read(f), 'S'), f);
    expect(lib.version).toBe(ioFor('kicad_sym').acceptsVersions[0]);
    expect(lib.symbols.length).toBeGreaterThan(0);
  });

  it.each(files.filter((f) => f.endsWith('.footprint.ovfp.json')))('footprint %s reads at the newest version', (f) => {
    const fp = ioFor('kicad_mod').parse(ovfpToKicadMod(JSON.parse(read(f))), f);
    expect(fp.version).toBe(ioFor('kicad_mod').acceptsVersions[1]);
    expect(fp.pads.length).toBeGreaterThan(0);
  });

  it.each(files.filter((f) => f.endsWith('.footprint.ovfp.json')))('footprint %s written for KiCad 9 reads too', (f) => {
    const fp = ioFor('kicad_mod').parse(ovfpToKicadMod(JSON.parse(read(f)), '9.0'), f);
    expect(fp.version).toBe(20241229);
    expect(fp.pads.length).toBeGreaterThan(0);
  });
});

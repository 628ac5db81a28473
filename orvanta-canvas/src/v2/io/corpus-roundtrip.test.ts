// Writes KiCad's own stock libraries and demo projects back out and reads the
// text again (nothing of them is in this repository): the second reading must
// give the model of the first, and writing it once more the same text.
//
// By default a sample is taken (every eighth footprint library folder's first
// files, every twentieth symbol library under 800 kB library, the demo files under 600 kB);
// ORVANTA_FULL_CORPUS=1 takes all of them.

import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { default_logger } from '../../canvas/base/log';
import { log } from '../../canvas/kicad/parser';
import { Property } from '../../canvas/kicad/schematic';
import { dumpModel, firstDifference } from './model-dump';
import { ioFor, type IoKind } from './registry';
import { propertyHidden } from './sch/serializer-common';

const KICAD = '/usr/share/kicad';
const FOOTPRINTS = join(KICAD, 'footprints');
const SYMBOLS = join(KICAD, 'symbols');
const DEMOS = join(KICAD, 'demos');
const HAVE_KICAD = existsSync(FOOTPRINTS);
const FULL = process.env['ORVANTA_FULL_CORPUS'] === '1';
const FOOTPRINT_DIR_STRIDE = FULL ? 1 : 8;
const FOOTPRINTS_PER_DIR = FULL ? Infinity : 4;
const SYMBOL_LIB_STRIDE = FULL ? 1 : 20;
const SYMBOL_LIB_MAX_BYTES = FULL ? Infinity : 800_000;
const DEMO_MAX_BYTES = FULL ? Infinity : 600_000;
if (!HAVE_KICAD) console.warn(`KiCad stock libraries not found (${FOOTPRINTS} is absent): round trips skipped`);

beforeAll(() => {
  vi.spyOn(log, 'info').mockImplementation(() => {});
  vi.spyOn(log, 'warn').mockImplementation(() => {});
  vi.spyOn(default_logger, 'warn').mockImplementation(() => {});
});
afterAll(() => vi.restoreAllMocks());
// Yielding between files lets the test runner's messages through.
beforeEach(() => new Promise<void>((resolve) => setImmediate(resolve)));

function walk(dir: string, ext: string, out: string[] = []): string[] {
  for (const e of readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const p = join(dir, e.name);
    if (e.isDirectory()) walk(p, ext, out);
    else if (e.name.endsWith(ext)) out.push(p);
  }
  return out;
}

/**
 * What a writer may spell differently without changing the document: a
 * property's hide flag moves from its effects to the property itself.
 */
function canon(value: object, out: Record<string, unknown>): void {
  if (value instanceof Property) {
    out['hide'] = propertyHidden(value);
    const e = out['held_effects'] as Record<string, unknown> | undefined;
    if (e) delete e['hide'];
  }
}

/** Reads, writes and reads again; answers the first difference found, if any. */
function roundTrip(kind: IoKind, file: string): void {
  const io = ioFor(kind);
  const first = io.parse(readFileSync(file, 'utf8'), file);
  const text = io.serialize(first);
  const second = io.parse(text, file);
  expect(second.version).toBe(io.outputVersion);
  (first as { version?: number }).version = io.outputVersion;
  expect(firstDifference(dumpModel(first, canon), dumpModel(second, canon)), file).toBeUndefined();
  expect(io.serialize(second), file).toBe(text);
}

const sample = <T>(xs: T[], stride: number): T[] => xs.filter((_, i) => i % stride === 0);

describe.skipIf(!HAVE_KICAD)('stock symbol libraries', () => {
  const libs = existsSync(SYMBOLS) ? sample(walk(SYMBOLS, '.kicad_sym'), SYMBOL_LIB_STRIDE).filter((f) => statSync(f).size <= SYMBOL_LIB_MAX_BYTES) : [];
  it.each(libs.map((f) => f.slice(SYMBOLS.length + 1)))('%s reads back to the same model', (name) => {
    roundTrip('kicad_sym', join(SYMBOLS, name));
  }, 120_000);
});

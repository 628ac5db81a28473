// Writes KiCad's own stock libraries and demo projects back out and reads the
// text again (nothing of them is in this repository): the second reading must
// give the model of the first, and writing it once more the same text.
//
// By default a sample is taken (every eighth footprint library folder's first
// files, every twentieth symbol
// library under 800 kB, every third demo file under 600 kB);
// ORVANTA_FULL_CORPUS=1 takes all of them.

import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { default_logger } from '../../canvas/base/log';
import { log } from '../../canvas/kicad/parser';
import {
  ArcSegment,
  Footprint,
  GraphicItem as BoardGraphic,
  KicadPCB,
  LineSegment,
  Pad,
  PCBPlotParams,
  Setup,
  Via,
  Zone,
  ZoneFill,
} from '../../canvas/kicad/board';
import { KicadSch, Property, RuleArea, SchematicSymbol, Text, TextBox } from '../../canvas/kicad/schematic';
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
const DEMO_STRIDE = FULL ? 1 : 3;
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
 * property's hide flag moves from its effects to the property itself, and a
 * placed symbol's legacy convert number becomes its body style, absent flags
 * are written with their defaults, and sheet texts follow the other shapes
 * and text boxes the texts.
 */
function canon(value: object, out: Record<string, unknown>): void {
  boardCanon(value, out);
  if (value instanceof Text || value instanceof TextBox || value instanceof RuleArea) {
    out['exclude_from_sim'] ??= false;
  }
  if (value instanceof RuleArea) {
    out['in_bom'] ??= true;
    out['on_board'] ??= true;
    out['dnp'] ??= false;
  }
  if (value instanceof KicadSch) {
    const rank = (d: { $class?: string }) => (d.$class === 'Text' ? 1 : d.$class === 'TextBox' ? 2 : 0);
    out['drawings'] = [...(out['drawings'] as { $class?: string }[])].sort((a, b) => rank(a) - rank(b));
  }
  if (value instanceof SchematicSymbol) {
    out['body_style'] = value.body_style ?? value.convert ?? 1;
    delete out['convert'];
  }
  if (value instanceof Property) {
    out['hide'] = propertyHidden(value);
    const e = out['held_effects'] as Record<string, unknown> | undefined;
    if (e) delete e['hide'];
  }
}

/** Plot parameters that the output dialect still has. */
const PLOT_KEYS = new Set(['layerselection', 'plot_on_all_layers_selection', 'disableapertmacros',
  'usegerberextensions', 'usegerberattributes', 'usegerberadvancedattributes', 'creategerberjobfile',
  'gerberprecision', 'dashed_line_dash_ratio', 'dashed_line_gap_ratio', 'svgprecision', 'plotframeref', 'mode',
  'useauxorigin', 'pdf_front_fp_property_popups', 'pdf_back_fp_property_popups', 'pdf_metadata', 'pdf_single_document',
  'dxfpolygonmode', 'dxfimperialunits', 'dxfusepcbnewfont', 'psnegative', 'psa4output', 'plot_black_and_white',
  'sketchpadsonfab', 'plotpadnumbers', 'hidednponfab', 'sketchdnponfab', 'crossoutdnponfab', 'subtractmaskfromsilk',
  'outputformat', 'mirror', 'drillshape', 'scaleselection', 'outputdirectory']);

/**
 * Boards and footprints in the output dialect: nets are referred to by name
 * (there is no net table), plot parameters and the zone fill-thickness flag
 * that it no longer has are gone, absent setup flags get their defaults,
 * and a footprint file's absent generator version and jumper flag get their
 * defaults.
 */
function boardCanon(value: object, out: Record<string, unknown>): void {
  if (value instanceof KicadPCB) delete out['nets'];
  if (value instanceof LineSegment || value instanceof ArcSegment || value instanceof Via) out['net'] = value.netname;
  if (value instanceof Zone) {
    const board = value.parent instanceof KicadPCB ? value.parent : undefined;
    out['net'] = board?.resolve_net_name(value.net) || value.net_name || '';
    delete out['net_name'];
  }
  if (value instanceof Pad) {
    const n = value.net;
    const board = value.parent?.parent;
    const named = n && ((n.number ?? 0) > 0 || (n.number === undefined && n.name));
    out['net'] = named ? (n.name ?? board?.resolve_net_name(n.number) ?? '') : undefined;
  }
  if (value instanceof BoardGraphic && value.net !== undefined) {
    const board = value.parent instanceof KicadPCB ? value.parent : undefined;
    out['net'] = board?.resolve_net_name(value.net) ?? value.net;
  }
  if (value instanceof PCBPlotParams) for (const k of Object.keys(out)) if (k !== '$class' && !PLOT_KEYS.has(k)) delete out[k];
  if (value instanceof Footprint) {
    out['duplicate_pad_numbers_are_jumpers'] ??= false;
    if (value.version !== undefined) out['generator_version'] ??= '10.0';
  }
  if (value instanceof KicadPCB) out['generator_version'] ??= '10.0';
  if (value instanceof Zone) delete out['filled_areas_thickness'];
  if (value instanceof ZoneFill) {
    out['island_removal_mode'] ??= 0;
    // like KiCad, the least island area is kept only where islands are removed by area
    if (out['island_removal_mode'] !== 2) delete out['island_area_min'];
  }
  if (value instanceof Setup) {
    const pair = (front: boolean, back: boolean) => ({ $class: 'OptBoolPair', front, back });
    out['tenting'] ??= pair(true, true);
    out['covering'] ??= pair(false, false);
    out['plugging'] ??= pair(false, false);
    out['capping'] ??= false;
    out['filling'] ??= false;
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

/** The (version N) of a document's header, read without the models. */
function headerVersion(file: string): number | undefined {
  const m = /^\s*\(\s*\w+\s*\(version\s+(\d+)\)/.exec(readFileSync(file, 'utf8').slice(0, 400));
  return m ? Number(m[1]) : undefined;
}

/** Demo files of a kind inside the reader's window and under the size limit. */
function demos(kind: IoKind, ext: string): string[] {
  if (!existsSync(DEMOS)) return [];
  const [min, max] = ioFor(kind).acceptsVersions;
  const files = walk(DEMOS, ext).filter((f) => {
    const v = headerVersion(f);
    return statSync(f).size <= DEMO_MAX_BYTES && v !== undefined && v >= min && v <= max;
  });
  return sample(files, DEMO_STRIDE);
}

describe.skipIf(!existsSync(DEMOS))('demo schematics', () => {
  it.each(demos('kicad_sch', '.kicad_sch').map((f) => f.slice(DEMOS.length + 1)))('%s reads back to the same model',
    (name) => roundTrip('kicad_sch', join(DEMOS, name)), 120_000);
});

describe.skipIf(!HAVE_KICAD)('stock footprints', () => {
  const dirs = HAVE_KICAD ? sample(readdirSync(FOOTPRINTS).filter((d) => d.endsWith('.pretty')).sort(),
    FOOTPRINT_DIR_STRIDE) : [];
  it.each(dirs)('%s reads back to the same models', (dir) => {
    const files = readdirSync(join(FOOTPRINTS, dir)).filter((f) => f.endsWith('.kicad_mod')).sort();
    for (const f of files.slice(0, FOOTPRINTS_PER_DIR)) roundTrip('kicad_mod', join(FOOTPRINTS, dir, f));
  }, 120_000);
});

describe.skipIf(!existsSync(DEMOS))('demo boards', () => {
  it.each(demos('kicad_pcb', '.kicad_pcb').map((f) => f.slice(DEMOS.length + 1)))('%s reads back to the same model',
    (name) => roundTrip('kicad_pcb', join(DEMOS, name)), 120_000);
});

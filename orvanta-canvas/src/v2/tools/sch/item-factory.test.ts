import { beforeAll, describe, expect, it, vi } from 'vitest';
import { log } from '../../../canvas/kicad/parser';
import { KicadSch, KicadSymbolLib } from '../../../canvas/kicad/schematic';
import { deepClone } from '../../model/deep-clone';
import { newUuid } from '../../model/uuid';
import { makeSchematicSymbol, mergeLibSymbol } from './item-factory';

beforeAll(() => {
  vi.spyOn(log, 'info').mockImplementation(() => {});
});

const eff = '(effects (font (size 1.27 1.27)))';
const LIB = new KicadSymbolLib('t.kicad_sym', `(kicad_symbol_lib (version 20241209)
  (symbol "OPAMP" (exclude_from_sim yes) (in_bom no) (on_board yes)
    (property "Reference" "U" (at 0 2.54 0) ${eff})
    (property "Value" "OPAMP" (at 1.5 -2.54 90) (effects (font (size 1 1)) (justify left)))
    (property "Footprint" "" (at 0 0 0) (effects (font (size 1.27 1.27)) (hide yes)))
    (property "Sim.Pins" "1=+" (at 0 0 0))
    (property "ki_keywords" "amp" (at 0 0 0) ${eff})
    (symbol "OPAMP_0_1" (pin power_in line (at 0 5 270) (length 2) (name "V+" ${eff}) (number "8" ${eff})))
    (symbol "OPAMP_1_1" (pin input line (at -5 1 0) (length 2) (name "+" ${eff}) (number "3" ${eff})))
    (symbol "OPAMP_1_2" (pin input inverted (at -5 1 0) (length 2) (name "+" ${eff}) (number "3" ${eff})))
    (symbol "OPAMP_2_1" (pin input line (at -5 1 0) (length 2) (name "+" ${eff}) (number "5" ${eff})))
    (symbol "OPAMP_2_2" (pin input inverted (at -5 1 0) (length 2) (name "+" ${eff}) (number "5" ${eff}))))
  (symbol "R" (property "Reference" "" (at 0 0 0) ${eff}))
  (symbol "R_B" (extends "R")))`);
const OPAMP = LIB.by_name('OPAMP')!;
const R = LIB.by_name('R')!;

const cacheOf = (...names: string[]) =>
  new KicadSch('t.kicad_sch', `(kicad_sch (version 20250114)
    (lib_symbols ${names.map((n) => `(symbol "${n}" (property "Reference" "X" (at 0 0 0) ${eff}))`).join(' ')}))`);

describe('mergeLibSymbol', () => {
  it.each([
    [['Device:R', 'Sensor:X'], ['Device:R', 'Preview:OPAMP', 'Sensor:X']],
    [['Device:R', 'Power:GND'], ['Device:R', 'Power:GND', 'Preview:OPAMP']],
    [[], ['Preview:OPAMP']],
  ])('into a cache holding %j gives %j', (held, order) => {
    const sch = cacheOf(...held);
    const merged = mergeLibSymbol(sch, OPAMP, 'Preview:OPAMP');
    expect(sch.lib_symbols!.symbols.map((s) => s.name)).toEqual(order);
    expect(merged).toBe(sch.lib_symbols!.by_name('Preview:OPAMP'));
    expect(merged.children.map((c) => c.name)).toEqual(['OPAMP_0_1', 'OPAMP_1_1', 'OPAMP_1_2', 'OPAMP_2_1', 'OPAMP_2_2']);
    expect(merged.parent).toBe(sch);
    expect(merged).not.toBe(OPAMP);
  });

  it('merges an identifier once, whatever symbol comes the second time', () => {
    const sch = cacheOf();
    const first = mergeLibSymbol(sch, OPAMP, 'Preview:OPAMP');
    expect(mergeLibSymbol(sch, R, 'Preview:OPAMP')).toBe(first);
    expect(sch.lib_symbols!.symbols).toHaveLength(1);
  });

  it.each(['OPAMP', ':OPAMP', 'Preview:'])('refuses the identifier %j and leaves the cache alone', (id) => {
    const sch = cacheOf('Device:R');
    const before = sch.lib_symbols;
    expect(() => mergeLibSymbol(sch, OPAMP, id)).toThrow(
      new Error(`item factory: a symbol lib_id must look like "Library:Name", got "${id}"`),
    );
    expect(sch.lib_symbols).toBe(before);
  });

  it('refuses a derived symbol', () => {
    expect(() => mergeLibSymbol(cacheOf(), LIB.by_name('R_B')!, 'Preview:R_B')).toThrow(
      new Error('item factory: derived symbol "R_B" (extends "R") is not supported yet \u2014 placing derived ' +
        'symbols is a P1 follow-up; flatten it in the library for now'),
    );
  });
});

describe('makeSchematicSymbol', () => {
  it('places a symbol with its properties, flags and pins', () => {
    const sch = cacheOf();
    const s = makeSchematicSymbol(sch, OPAMP, 'Preview:OPAMP', { x: 148.59, y: 104.14 }, {
      unit: 2, rotation: 90, mirror: 'x y', value: '', footprint: 'Package_SO:SOIC-8',
    });
    expect(s.parent).toBe(sch);
    expect(s.lib_symbol).toBe(sch.lib_symbols!.by_name('Preview:OPAMP'));
    expect([s.lib_id, s.unit, s.mirror, s.at?.rotation]).toEqual(['Preview:OPAMP', 2, 'x y', 90]);
    expect([s.exclude_from_sim, s.in_bom, s.on_board, s.dnp]).toEqual([true, false, true, false]);
    const props = [...s.properties.values()].map((p) => [p.name, p.text, p.at?.position.x, p.at?.position.y,
      p.at?.rotation, p.hide ?? false, p.held_effects?.justify.horizontal]);
    expect(props).toEqual([
      ['Reference', 'U?', 148.59, 101.6, 0, false, 'center'],
      ['Value', '', 150.09, 106.68, 90, false, 'left'],
      ['Footprint', 'Package_SO:SOIC-8', 148.59, 104.14, 0, true, 'center'],
      ['Sim.Pins', '1=+', 148.59, 104.14, 0, false, 'center'],
    ]);
    expect(s.properties.get('Sim.Pins')!.held_effects!.font.size).toEqual({ x: 1.27, y: 1.27 });
    // both units, the normal body style only
    expect(s.pins.map((p) => p.number)).toEqual(['8', '3', '5']);
    const uuids = [s.uuid, ...s.pins.map((p) => p.uuid)];
    expect(new Set(uuids).size).toBe(4);
    for (const u of uuids) expect(u).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(s.unit_pins.map((p) => p.number)).toEqual(['8', '5']);
  });

  it.each([
    [{ reference: 'R7' }, 'R7'],
    [{}, 'U?'],
  ])('an empty library reference with %j becomes %j', (opts, ref) => {
    expect(makeSchematicSymbol(cacheOf(), R, 'Device:R', { x: 0, y: 0 }, opts).reference).toBe(ref);
  });

  it.each([
    [OPAMP, 3, 'item factory: unit 3 is out of range for "Preview:OPAMP" (1..2)'],
    [OPAMP, 1.5, 'item factory: unit 1.5 is out of range for "Preview:OPAMP" (1..2)'],
    [R, 2, 'item factory: unit 2 is out of range for "Preview:OPAMP" (1..1)'],
  ] as const)('refuses unit %#', (lib, unit, message) => {
    expect(() => makeSchematicSymbol(cacheOf(), lib, 'Preview:OPAMP', { x: 0, y: 0 }, { unit })).toThrow(
      new Error(message),
    );
    expect(makeSchematicSymbol(cacheOf(), R, 'Device:R', { x: 0, y: 0 }).unit).toBe(1);
  });

  it('refuses a position that is not finite before touching the cache', () => {
    const sch = cacheOf();
    expect(() => makeSchematicSymbol(sch, OPAMP, 'Preview:OPAMP', { x: NaN, y: 2.5 })).toThrow(
      new Error('item factory: symbol position must have finite coordinates, got (NaN, 2.5)'),
    );
    expect(sch.lib_symbols!.symbols).toEqual([]);
  });
});

describe('deepClone and newUuid', () => {
  it('keeps the document shared and references into the clone pointing at the clone', () => {
    const sch = cacheOf();
    const s = makeSchematicSymbol(sch, OPAMP, 'Preview:OPAMP', { x: 0, y: 0 });
    const c = deepClone(s);
    expect(c).toBeInstanceOf(s.constructor);
    expect(c).not.toBe(s);
    expect(c.parent).toBe(sch);
    expect(c.properties.get('Reference')!.parent).toBe(c);
    expect(c.pins[0]!.parent).toBe(c);
    expect(c.properties.get('Reference')!.at).not.toBe(s.properties.get('Reference')!.at);
    const shared = { n: 1 };
    const ring: { self?: unknown; a: object; b: object } = { a: shared, b: shared };
    ring.self = ring;
    const r = deepClone(ring);
    expect([r.self === r, r.a === r.b, r.a === shared]).toEqual([true, true, false]);
  });

  it('makes distinct version-4 uuids', () => {
    const a = newUuid();
    expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newUuid()).not.toBe(a);
  });
});

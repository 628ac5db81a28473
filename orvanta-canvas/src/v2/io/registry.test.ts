import { beforeAll, describe, expect, it, vi } from 'vitest';
import { log } from '../../canvas/kicad/parser';
import { Footprint, KicadPCB } from '../../canvas/kicad/board';
import { KicadSch, KicadSymbolLib } from '../../canvas/kicad/schematic';
import { ioFor, ioRegistry } from './registry';

beforeAll(() => {
  vi.spyOn(log, 'info').mockImplementation(() => {});
});

const HEADS = {
  kicad_sch: (v: string) => `(kicad_sch ${v} (generator "eeschema"))`,
  kicad_sym: (v: string) => `(kicad_symbol_lib ${v} (generator "kicad_symbol_editor"))`,
  kicad_pcb: (v: string) => `(kicad_pcb ${v} (generator "pcbnew"))`,
  kicad_mod: (v: string) => `(footprint "R_0603" ${v} (generator "pcbnew") (layer "F.Cu"))`,
} as const;

describe('ioFor', () => {
  it('registers the four kinds in order, each with its model and window', () => {
    expect([...ioRegistry.keys()]).toEqual(['kicad_sch', 'kicad_sym', 'kicad_pcb', 'kicad_mod']);
    const table = [...ioRegistry.values()].map((p) => [p.kind, p.outputVersion, p.acceptsVersions]);
    expect(table).toEqual([
      ['kicad_sch', 20260101, [20211123, 20260101]],
      ['kicad_sym', 20251024, [20211123, 20251024]],
      ['kicad_pcb', 20260206, [20211014, 20260206]],
      ['kicad_mod', 20260206, [20211014, 20260206]],
    ]);
    expect(ioFor('kicad_sch').parse(HEADS.kicad_sch('(version 20250114)'), 'a')).toBeInstanceOf(KicadSch);
    expect(ioFor('kicad_sym').parse(HEADS.kicad_sym('(version 20241209)'), 'a')).toBeInstanceOf(KicadSymbolLib);
    expect(ioFor('kicad_pcb').parse(HEADS.kicad_pcb('(version 20241229)'), 'a')).toBeInstanceOf(KicadPCB);
    expect(ioFor('kicad_mod').parse(HEADS.kicad_mod('(version 20241229)'), 'a')).toBeInstanceOf(Footprint);
  });

  it('names the registered kinds for an unknown one', () => {
    expect(() => ioFor('kicad_wks')).toThrow(
      new Error('IoRegistry: no IO plugin registered for "kicad_wks" ' +
        '(registered: kicad_sch, kicad_sym, kicad_pcb, kicad_mod)'),
    );
    expect(() => ioFor('__proto__')).toThrow(/no IO plugin registered for "__proto__"/);
  });

  const window = (kind: string, v: number, min: number, max: number) =>
    `${kind}: "x.${kind}" is version ${v}, outside the accepted dialect window [${min}, ${max}]`;

  it.each([
    ['kicad_sch', '(version 20211123)', null],
    ['kicad_sch', '(version 20260101)', null],
    ['kicad_sch', '(version 20260102)', window('kicad_sch', 20260102, 20211123, 20260101)],
    ['kicad_sch', '(version 20211122)', window('kicad_sch', 20211122, 20211123, 20260101)],
    ['kicad_sym', '(version 20211123)', null],
    ['kicad_sym', '(version 20251024)', null],
    ['kicad_sym', '(version 20251025)', window('kicad_sym', 20251025, 20211123, 20251024)],
    ['kicad_pcb', '(version 20211014)', null],
    ['kicad_pcb', '(version 20260207)', window('kicad_pcb', 20260207, 20211014, 20260206)],
    ['kicad_mod', '(version 20260206)', null],
    ['kicad_mod', '(version 20211013)', window('kicad_mod', 20211013, 20211014, 20260206)],
    // a fractional version is named as written: cut to its whole part it would read as inside the window
    ['kicad_mod', '(version 20260206.7)', window('kicad_mod', 20260206.7, 20211014, 20260206)],
    ['kicad_sch', '(version 20211122.5)', window('kicad_sch', 20211122.5, 20211123, 20260101)],
  ] as const)('%s %s', (kind, version, message) => {
    const parse = () => ioFor(kind).parse(HEADS[kind](version), `x.${kind}`);
    if (message === null) expect(parse().version).toBe(Number(version.slice(9, -1)));
    else expect(parse).toThrow(new Error(message));
  });

  it.each(Object.keys(HEADS) as (keyof typeof HEADS)[])('%s without a usable version fails with the header message',
    (kind) => {
      const header = `${kind}: "my lib.${kind}" has no (version \u2026) header \u2014 not a valid document`;
      for (const version of ['', '(version)', '(version "20250114")']) {
        expect(() => ioFor(kind).parse(HEADS[kind](version), `my lib.${kind}`)).toThrow(new Error(header));
      }
    });

  it('passes the reader\'s own errors through unchanged', () => {
    expect(() => ioFor('kicad_sym').parse('(kicad_sch (version 20250114))', 'a')).toThrow(
      /^Expression must start with kicad_symbol_lib/,
    );
  });
});

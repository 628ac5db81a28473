import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { default_logger } from '../base/log';
import { KicadSch, NetLabel, SchematicSymbol, Text } from './schematic';
import { log } from './parser';

let warn: MockInstance;
beforeEach(() => {
  warn = vi.spyOn(log, 'warn').mockImplementation(() => {});
  vi.spyOn(default_logger, 'warn').mockImplementation(() => {});
  vi.spyOn(log, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());
const warnings = (): string[] => warn.mock.calls.map((c) => String(c[0]));

const LIB = `(lib_symbols
  (symbol "Lib:Amp" (property "Reference" "U" (at 0 0 0) (effects (font (size 1 1))))
    (property "ki_description" "Triple amp" (at 0 0 0) (effects (font (size 1 1))))
    (property "ki_keywords" "amp" (at 0 0 0) (effects (font (size 1 1))))
    (symbol "Amp_0_1" (pin power_in line (at 0 5 270) (length 2.54) (name "V+") (number "8")))
    (symbol "Amp_1_1" (pin input line (at -5 0 0) (length 2.54) (name "IN") (number "1")))
    (symbol "Amp_2_1" (pin input line (at -5 0 0) (length 2.54) (name "IN") (number "2")))
    (symbol "Amp_3_1" (pin input line (at -5 0 0) (length 2.54) (name "IN") (number "3"))))
  (symbol "Lib:R" (property "Reference" "R" (at 0 0 0) (effects (font (size 1 1))))
    (symbol "R_1_1" (pin passive line (at 0 3 270) (length 1) (name "~") (number "1")))))`;

const sch = (body: string, lib = LIB): KicadSch =>
  new KicadSch('demo.kicad_sch', `(kicad_sch (version 20250114) (generator "eeschema") (uuid "root") ${lib} ${body})`);

const placed = (uuid: string, lib: string, extra = ''): string => `(symbol (lib_id "${lib}") (at 10 10 0) (unit 1)
  (uuid "${uuid}") ${extra})`;

describe('KicadSch', () => {
  it('keeps only the later of two symbols with the same uuid', () => {
    const s = sch(`${placed('u1', 'Lib:R', '(property "Reference" "R1" (at 0 0 0))')}
      ${placed('u1', 'Lib:R', '(property "Reference" "R2" (at 0 0 0))')}`);
    expect([...s.symbols.values()].map((x) => x.reference)).toEqual(['R2']);
  });

  it('gives a placed symbol without in_bom and on_board neither', () => {
    const s = sch(placed('u1', 'Lib:R'));
    const sym = s.symbols.get('u1')!;
    expect([sym.in_bom, sym.on_board, sym.in_pos_files, sym.dnp]).toEqual([false, false, true, false]);
    expect(sym.resolve_text_var('EXCLUDE_FROM_BOM')).toBe('Excluded from BOM');
    expect(sym.resolve_text_var('EXCLUDE_FROM_BOARD')).toBe('Excluded from board');
  });

  it.each([
    ['(mirror x y)', 'x y'],
    ['(mirror y)', 'y'],
    ['', undefined],
  ])('%s mirrors %j', (m, axes) => {
    expect(new SchematicSymbol(`(symbol (lib_id "Lib:R") ${m} (uuid "u"))`).mirror).toBe(axes);
  });

  it.each([
    [3, 'C'],
    [1, 'A'],
    [26, 'Z'],
    [27, 'AA'],
    [52, 'AZ'],
    [0, ''],
  ])('unit %d of a three-unit symbol has the suffix %j', (unit, suffix) => {
    const s = sch(placed('u1', 'Lib:Amp', `(unit ${unit})`).replace('(unit 1)', ''));
    expect(s.symbols.get('u1')!.unit_suffix).toBe(suffix);
  });

  it('gives a one-unit symbol no suffix and resolves its pins through the library symbol', () => {
    const s = sch(`${placed('r', 'Lib:R', '(pin "1" (uuid "p1"))')}
      (symbol (lib_id "Lib:Amp") (at 0 0 0) (unit 2) (uuid "a")
        (pin "8" (uuid "x")) (pin "1" (uuid "y")) (pin "2" (uuid "z")))`);
    expect(s.symbols.get('r')!.unit_suffix).toBe('');
    const amp = s.symbols.get('a')!;
    expect(amp.pins.map((p) => [p.number, p.definition!.name.text, p.unit])).toEqual([
      ['8', 'V+', 0], ['1', 'IN', 1], ['2', 'IN', 2],
    ]);
    expect(amp.unit_pins.map((p) => p.number)).toEqual(['8', '2']);
  });

  it('has no definitions, suffix or library variables without its library symbol', () => {
    const s = sch(placed('m', 'Lib:Missing', '(pin "1" (uuid "p"))'));
    const m = s.symbols.get('m')!;
    expect([m.lib_symbol, m.pins[0]!.definition, m.unit_suffix, m.resolve_text_var('SYMBOL_NAME')]).toEqual([
      undefined, undefined, '', undefined,
    ]);
  });

  it('applies a legacy symbol_instances table after reading', () => {
    const s = sch(`${placed('u5', 'Lib:R', '(property "Reference" "R?" (at 0 0 0)) (property "Value" "1k" (at 0 0 0))')}
      (symbol_instances (path "/u5" (reference "R5") (unit 1) (value "2k") (footprint "Lib:FP")))`);
    const sym = s.symbols.get('u5')!;
    expect([sym.reference, sym.value, sym.footprint, sym.unit]).toEqual(['R5', '2k', '', 1]);
  });

  it('fills empty Value and Footprint from a legacy default instance', () => {
    const s = new SchematicSymbol(`(symbol (lib_id "Lib:R") (uuid "u")
      (property "Value" "" (at 0 0 0)) (property "Footprint" "" (at 0 0 0))
      (default_instance (reference "R") (unit 1) (value "1k") (footprint "F:P")))`);
    expect([s.value, s.footprint]).toEqual(['1k', 'F:P']);
  });

  it('flattens instances of every project into one map by path', () => {
    const s = new SchematicSymbol(`(symbol (lib_id "Lib:R") (uuid "u")
      (instances (project "p1" (path "/a" (reference "R1") (unit 1))) (project "p2" (path "/b" (reference "R2")))))`);
    expect([...s.instances.entries()]).toEqual([
      ['/a', { path: '/a', project: 'p1', reference: 'R1', unit: 1 }],
      ['/b', { path: '/b', project: 'p2', reference: 'R2' }],
    ]);
    expect(warnings()).toEqual([]);
  });

  it('names sheets from either property spelling and applies sheet instances', () => {
    const s = sch(`(sheet (at 0 0) (size 10 10) (uuid "s1") (property "Sheet name" "Power" (at 0 0 0))
        (property "Sheet file" "power.kicad_sch" (at 0 0 0)))
      (sheet (at 0 0) (size 10 10) (uuid "s2") (property "Sheetname" "IO" (at 0 0 0))
        (instances (project "p" (path "" (page "4")))))
      (sheet_instances (path "/s1" (page "2")))`);
    const [a, b] = s.sheets as [typeof s.sheets[0], typeof s.sheets[0]];
    expect([a.sheetname, a.sheetfile, a.page, a.path, [...a.instances.keys()]]).toEqual([
      'Power', 'power.kicad_sch', '2', '/s1', [''],
    ]);
    expect([b.sheetname, b.page, b.path]).toEqual(['IO', '4', '']);
    expect(s.find_sheet('s2')).toBe(b);
  });

  it('answers text variables through symbols, the schematic and the title block', () => {
    const refs = [
      '${u1:Value}',
      '${u1:REFERENCE}',
      '${u1:Note}',
      '${u1:FOOTPRINT_LIBRARY}',
      '${u1:FOOTPRINT_NAME}',
      '${u1:SYMBOL_NAME}',
      '${u1:SYMBOL_LIBRARY}',
      '${u1:SYMBOL_DESCRIPTION}',
      '${u1:DNP}',
      '${TITLE}',
      '${COMMENT1}',
      '${FILENAME}',
      '${KICAD_VERSION}',
      '${nobody:Value}',
    ].join(' ');
    const s = sch(`(title_block (title "Top") (comment 1 "first"))
      ${placed('u1', 'Lib:Amp', `(property "Reference" "U1" (at 0 0 0)) (property "Value" "OPA" (at 0 0 0))
        (property "Footprint" "Pkg:SOIC-8" (at 0 0 0)) (property "Note" "\${REFERENCE}-\${UNIT}" (at 0 0 0))
        (dnp yes)`).replace('(unit 1)', '(unit 2)')}
      (text "${refs}" (at 0 0 0))`);
    const t = s.drawings[0] as Text;
    expect(t.shown_text).toBe(
      'OPA U1 U1-B Pkg SOIC-8 Amp Lib Triple amp DNP Top first demo.kicad_sch Orvanta Schematic Editor Alpha' +
        ' ${nobody:Value}',
    );
    expect(new SchematicSymbol('(symbol (lib_id "x") (uuid "u"))').resolve_text_var('REFERENCE')).toBe('?');
    expect(s.find_symbol('U1')).toBe(s.symbols.get('u1'));
  });

  it('stops a property that shows itself with the cycle warning', () => {
    const props = '(property "Value" "\${Value}x" (at 0 0 0)) (property "A" "\${B}" (at 0 0 0))' +
      ' (property "B" "\${A}" (at 0 0 0))';
    const s = sch(placed('u1', 'Lib:R', props));
    const sym = s.symbols.get('u1')!;
    expect(sym.properties.get('Value')!.shown_text).toBe('${Value}xx');
    expect(sym.properties.get('A')!.shown_text).toBe('${B}');
    expect(warnings().length).toBeGreaterThan(0);
    expect(warnings().every((w) => w.startsWith('Cycle reference "'))).toBe(true);
  });

  it('shows fields that all show each other without working them out for every path', () => {
    const names = Array.from({ length: 10 }, (_, i) => `F${i}`);
    const all = names.map((n) => `\${${n}}`).join(' ');
    const s = sch(placed('u1', 'Lib:R', names.map((n) => `(property "${n}" "${all}" (at 0 0 0))`).join(' ')));
    const sym = s.symbols.get('u1')!;
    const asked = vi.spyOn(sym, 'resolve_text_var');
    const shown = sym.properties.get('F0')!.shown_text;
    // each field is worked out once, each asking about at most the ten names
    expect(asked.mock.calls.length).toBeLessThanOrEqual(names.length * names.length);
    expect(shown.startsWith('${F0} ')).toBe(true);
    expect(shown).not.toContain('undefined');
    // what a fresh expansion of every path would show outgrows any page: the work stops, once
    const [stops, others] = [warnings().filter((w) => w.startsWith('Text variables left unexpanded')), warnings()];
    expect(stops).toHaveLength(1);
    expect(others.filter((w) => !stops.includes(w)).every((w) => w.startsWith('Cycle reference "'))).toBe(true);
  });

  it('reads labels, wires, junctions and bus aliases without warnings', () => {
    const s = sch(`(wire (pts (xy 0 0) (xy 10 0)) (stroke (width 0) (type default)) (uuid "w"))
      (junction (at 5 0) (diameter 0) (color 0 0 0 0) (uuid "j"))
      (no_connect (at 1 1) (uuid "n"))
      (label "D{slash}C" (at 0 0 0) (fields_autoplaced yes) (effects (font (size 1.27 1.27)) (justify left bottom))
        (uuid "l"))
      (global_label "G" (shape output) (at 0 0 0) (effects (font (size 1 1))) (uuid "g")
        (property "Intersheetrefs" "\${INTERSHEET_REFS}" (at 0 0 0) (effects (font (size 1 1)) (hide yes))))
      (hierarchical_label "H" (shape input) (at 0 0 0) (effects (font (size 1 1))) (uuid "h"))
      (bus_alias "DATA" (members "D0" "D1"))
      (rule_area (polyline (pts (xy 0 0) (xy 1 0) (xy 1 1)) (stroke (width 0) (type dash)) (fill (type none))
        (uuid "r")))
      (netclass_flag "" (length 2.54) (shape round) (at 0 0 0) (effects (font (size 1 1))) (uuid "nc")
        (property "Netclass" "HV" (at 0 0 0) (effects (font (size 1 1)))))`);
    expect((s.net_labels[0] as NetLabel).shown_text).toBe('D/C');
    expect([s.global_labels[0]!.shape, s.hierarchical_labels[0]!.shape, s.netclass_flags[0]!.shape]).toEqual([
      'output', 'input', 'round',
    ]);
    expect([s.bus_aliases[0]!.name, s.bus_aliases[0]!.members]).toEqual(['DATA', ['D0', 'D1']]);
    expect(s.items).toHaveLength(8);
    expect(s.embedded_fonts).toBeUndefined();
    expect(warnings()).toEqual([]);
  });
});

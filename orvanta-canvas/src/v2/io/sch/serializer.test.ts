import { beforeAll, describe, expect, it, vi } from 'vitest';
import { log } from '../../../canvas/kicad/parser';
import { KicadSch } from '../../../canvas/kicad/schematic';
import { ioFor } from '../registry';
import { serializeSchematic } from './serializer';

beforeAll(() => {
  vi.spyOn(log, 'info').mockImplementation(() => {});
});

const sch = (body: string) => new KicadSch('t.kicad_sch', `(kicad_sch (version 20250114) ${body})`);
const stroke = '(stroke (width 0) (type default))';

/** The heads of the top-level lists after the symbol cache, with their uuid when they have one. */
function order(text: string): string[] {
  const lines = text.split('\n').filter((l) => /^\t\(/.test(l)).map((l) => l.trim().slice(1).split(/[ )]/)[0]!);
  return lines.slice(lines.indexOf('lib_symbols') + 1);
}

describe('serializeSchematic', () => {
  it('writes the header with its defaults and no generator_version of its own', () => {
    expect(serializeSchematic(sch('')).split('\n').slice(0, 7)).toEqual([
      '(kicad_sch', '\t(version 20260101)', '\t(generator "eeschema")',
      '\t(uuid "00000000-0000-0000-0000-000000000000")', '\t(paper "A4")', '\t(lib_symbols)', ')',
    ]);
  });

  it('orders sheet items by kind, then by uuid, items without uuid first', () => {
    const text = serializeSchematic(sch(`
      (symbol (lib_id "D:R") (at 0 0 0) (uuid "s1"))
      (wire (pts (xy 0 0) (xy 1 0)) ${stroke} (uuid "w2"))
      (polyline (pts (xy 0 0) (xy 1 1)) ${stroke} (uuid "w1"))
      (polyline (pts (xy 0 0) (xy 1 1) (xy 2 0)) ${stroke} (uuid "p9"))
      (junction (at 1 0) (diameter 0) (color 0 0 0 0) (uuid "j2"))
      (junction (at 2 0) (diameter 0) (color 0 0 0 0))
      (junction (at 3 0) (diameter 0) (color 0 0 0 0) (uuid "j1"))
      (label "A" (at 0 0 0) (effects (font (size 1.27 1.27))) (uuid "l1"))
      (text "T" (at 0 0 0) (effects (font (size 1.27 1.27))) (uuid "t1"))
      (no_connect (at 5 5) (uuid "n1"))`));
    expect(order(text)).toEqual(['polyline', 'text', 'junction', 'junction', 'junction', 'no_connect', 'polyline',
      'wire', 'label', 'symbol']);
    const junctions = text.split('(junction').slice(1).map((j) => /\(uuid "(\w+)"\)/.exec(j)?.[1] ?? 'none');
    expect(junctions).toEqual(['none', 'j1', 'j2']);
  });

  it('cuts image data into strings of 76 characters', () => {
    const data = 'A'.repeat(100);
    const text = serializeSchematic(sch(`(image (at 10 20) (scale 1) (uuid "i1") (data "${data.slice(0, 30)}" ` +
      `"${data.slice(30)}"))`));
    expect([...text.matchAll(/"(A+)"/g)].map((m) => m[1]!.length)).toEqual([76, 24]);
    expect(text).not.toContain('scale');
  });

  it('keeps what a second reading would otherwise lose', () => {
    const io = ioFor('kicad_sch');
    const src = sch(`(bus_alias "DATA" (members "D0" "D1"))
      (text "two\\n\\n" (at 0 0 0) (effects (font (size 1.27 1.27))) (uuid "t1"))
      (global_label "G" (shape input) (at 0 0 0) (fields_autoplaced yes) (effects (font (size 1.27 1.27))) (uuid "g"))
      (lib_symbols (symbol "D:X" (symbol "X_0_1" (text "hidden" (at 0 0 0) (effects (font (size 1 1)) hide))))))`);
    const again = io.parse(io.serialize(src), 't.kicad_sch');
    expect(again.bus_aliases.map((a) => [a.name, a.members])).toEqual([['DATA', ['D0', 'D1']]]);
    expect((again.drawings[0] as { text?: string }).text).toBe('two\n');
    expect(again.global_labels[0]!.fields_autoplaced).toBe(true);
    const libText = again.lib_symbols!.symbols[0]!.children[0]!.drawings[0] as { effects: { hide: boolean } };
    expect(libText.effects.hide).toBe(true);
  });

  it('groups symbol and sheet instances by project and leaves out sheet paths that are empty', () => {
    const text = serializeSchematic(sch(`
      (symbol (lib_id "D:R") (at 0 0 0) (uuid "s1") (instances (project "a" (path "/x" (reference "R1") (unit 1)))
        (project "b" (path "/y" (reference "R2") (unit 2))) (project "a" (path "/z" (reference "R3") (unit 1)))))
      (sheet (at 0 0) (size 10 10) (uuid "sh")
        (instances (project "a" (path "" (page "1")) (path "/sh" (page "2")))))`));
    const flat = text.replace(/\s+/g, ' ').replace(/\( /g, '(').replace(/ \)/g, ')');
    expect(flat).toContain('(instances (project "a" (path "/x" (reference "R1") (unit 1)) ' +
      '(path "/z" (reference "R3") (unit 1))) (project "b" (path "/y" (reference "R2") (unit 2))))');
    expect(flat).toContain('(instances (project "a" (path "/sh" (page "2"))))');
  });

  it.each([
    ['(symbol (lib_id "D:R") (at 0 0 0))', 'serialize: SchematicSymbol "D:R" has no uuid'],
    ['(symbol (at 0 0 0))', 'serialize: SchematicSymbol "?" has no uuid'],
    ['(rule_area (exclude_from_sim no))', 'writeRuleArea: rule_area without a polyline shape'],
    ['(embedded_files (file (name "f.ttf") (type font) (data "AAAA")))',
      'serializeSchematic: embedded file "f.ttf" carries data; lossless embedded-file payloads are not supported yet'],
  ])('refuses %s', (body, message) => {
    expect(() => serializeSchematic(sch(body))).toThrow(new Error(message));
  });

  it.each([
    ['kicad_sym', '(kicad_symbol_lib (version 20241209) SYM)', 'serializeSymbolLib'],
    ['kicad_sch', '(kicad_sch (version 20250114) (lib_symbols SYM))', 'serializeSchematic'],
  ] as const)('%s: refuses a library symbol with embedded files rather than dropping them', (kind, doc, writer) => {
    const symbol = '(symbol "D:R" (symbol "R_1_1") (file (name "r.pdf") (type datasheet)))';
    const io = ioFor(kind);
    const model = io.parse(doc.replace('SYM', symbol), `t.${kind}`);
    expect(() => io.serialize(model)).toThrow(new Error(
      `${writer}: library symbol "D:R" holds embedded files; embedded files of symbols are not supported yet`,
    ));
    // one without them is written as before
    expect(io.serialize(io.parse(doc.replace('SYM', '(symbol "D:R")'), `t.${kind}`))).toContain('(symbol "D:R"');
  });

  it('writes a symbol library with its generator default', () => {
    const io = ioFor('kicad_sym');
    const lib = io.parse('(kicad_symbol_lib (version 20211123))', 'a.kicad_sym');
    expect(io.serialize(lib)).toBe('(kicad_symbol_lib\n\t(version 20251024)\n\t(generator "kicad_symbol_editor")\n)\n');
  });
});

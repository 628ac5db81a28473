import { beforeAll, describe, expect, it, vi } from 'vitest';
import { Color } from '../../../canvas/base/color';
import { Effects, Paper, TitleBlock } from '../../../canvas/kicad/common';
import { log } from '../../../canvas/kicad/parser';
import { KicadSymbolLib, LibSymbol, Property } from '../../../canvas/kicad/schematic';
import { SexprWriter } from '../sexpr-writer';
import { ioFor } from '../registry';
import {
  propertyHidden,
  writeColor,
  writeEffects,
  writePaper,
  writeProperty,
  writeTitleBlock,
} from './serializer-common';
import { writeLibSymbol, writeShape } from './serializer-lib';

beforeAll(() => {
  vi.spyOn(log, 'info').mockImplementation(() => {});
});

/** The writer's tokens as one line without the spaces around parentheses. */
function flat(emit: (w: SexprWriter) => void): string {
  const w = new SexprWriter();
  emit(w);
  return w.text().replace(/\( /g, '(').replace(/ \)/g, ')');
}

describe('field writers', () => {
  it.each([
    ['(effects (font (size 1.27 1)))', '(effects (font (size 1.27 1)))'],
    ['(effects (font (size 1 2) (thickness 0.15) (bold yes) (italic yes) (line_spacing 1)) (hide yes))',
      '(effects (font (size 1 2) (thickness 0.15) (bold yes) (italic yes)))'],
    ['(effects (font (face "KiCad Font") (size 2 2) (line_spacing 1.5) (color 255 0 0 0.5)) (href "https://x.y"))',
      '(effects (font (face "KiCad Font") (size 2 2) (line_spacing 1.5) (color 255 0 0 0.5)) (href "https://x.y"))'],
    ['(effects (font (size 1 1) (color 0 0 0 0)) (justify left bottom mirror))',
      '(effects (font (size 1 1)) (justify left bottom mirror))'],
    ['(effects (font (size 1 1)) (justify mirror))', '(effects (font (size 1 1)) (justify mirror))'],
  ])('effects %s', (src, out) => {
    expect(flat((w) => writeEffects(w, new Effects(src)))).toBe(out);
  });

  it('writes colour channels rounded half up and the alpha as a number', () => {
    expect(flat((w) => writeColor(w, new Color(0.5, 1, 127.5 / 255, 0.25)))).toBe('(color 128 255 128 0.25)');
    expect(flat((w) => writeColor(w, undefined))).toBe('(color 0 0 0 0)');
  });

  it.each([
    ['(property "Footprint" "" (at 0 0 0) (effects (font (size 1.27 1.27)) (hide yes)))', true],
    ['(property "Footprint" "" (at 0 0 0) (hide no) (effects (font (size 1.27 1.27)) (hide yes)))', false],
    ['(property "Footprint" "" (at 0 0 0) (hide yes))', true],
    ['(property "Footprint" "" (at 0 0 0))', false],
  ])('propertyHidden %s is %s', (src, hidden) => {
    expect(propertyHidden(new Property(src, undefined))).toBe(hidden);
  });

  it('moves a legacy hide flag out of the effects, in both flavours', () => {
    const p = new Property('(property private "ki_fp_filters" "R_*" (at 1 2 90) (effects (font (size 1.27 1.27)) ' +
      '(hide yes)))', undefined);
    expect(flat((w) => writeProperty(w, p, 'library'))).toBe('(property private "ki_fp_filters" "R_*" (at 1 2 90) ' +
      '(show_name no) (do_not_autoplace no) (hide yes) (effects (font (size 1.27 1.27))))');
    expect(flat((w) => writeProperty(w, p, 'schematic'))).toBe('(property private "ki_fp_filters" "R_*" (at 1 2 90) ' +
      '(hide yes) (show_name no) (do_not_autoplace no) (effects (font (size 1.27 1.27))))');
    const bare = new Property('(property "Sim.Device" "R" (at 0 0 0))', undefined);
    expect(flat((w) => writeProperty(w, bare, 'schematic'))).toBe('(property "Sim.Device" "R" (at 0 0 0) ' +
      '(show_name no) (do_not_autoplace no))');
  });

  it.each([
    ['(paper "A3" portrait)', '(paper "A3" portrait)'],
    ['(paper "User" 100.5 80)', '(paper "User" 100.5 80)'],
    ['(paper "A4")', '(paper "A4")'],
  ])('paper %s', (src, out) => {
    expect(flat((w) => writePaper(w, new Paper(src)))).toBe(out);
  });

  it('writes a title block only with something in it, comments in number order', () => {
    expect(flat((w) => writeTitleBlock(w, new TitleBlock('(title_block (comment 2 ""))')))).toBe('');
    const tb = new TitleBlock('(title_block (rev "B") (comment 9 "last") (comment 1 "first") (comment 3 ""))');
    expect(flat((w) => writeTitleBlock(w, tb))).toBe('(title_block (rev "B") (comment 1 "first") (comment 9 "last"))');
  });
});

const LIB = `(kicad_symbol_lib (version 20241209) (generator "kicad_symbol_editor")
  (symbol "OPAMP" (pin_names (offset 1.016)) (exclude_from_sim no) (in_bom yes) (on_board yes)
    (jumper_pin_groups ("1" "2") ("3"))
    (property "Reference" "U" (at 0 5.08 0) (effects (font (size 1.27 1.27))))
    (property "ki_fp_filters" "SOIC*" (at 0 0 0) (effects (font (size 1.27 1.27)) (hide yes)))
    (symbol "OPAMP_0_1"
      (polyline (pts (xy -5.08 5.08) (xy 5.08 0) (xy -5.08 -5.08)) (stroke (width 0.254) (type default))
        (fill (type background)))
      (text "A" (at 1 2 900) (effects (font (size 1 1.5) bold)))
      (text_box "note" (at 0 0 0) (size 5 2) (margins 0.1 0.2 0.3 0.4) (stroke (width 0) (type dash))
        (fill (type color) (color 10 20 30 1)) (effects (font (size 1 1)) (justify left top))))
    (symbol "OPAMP_1_1" (unit_name "A")
      (pin input line (at -7.62 2.54 0) (length 2.54) hide (name "+" (effects (font (size 1.27 1.27))))
        (number "3" (effects (font (size 1.27 1.27) bold)))
        (alternate "IN" input inverted)))
    (embedded_fonts no))
  (symbol "OPAMP_B" (extends "OPAMP") (property "Value" "B" (at 0 0 0) (effects (font (size 1.27 1.27))))))`;

describe('writeLibSymbol', () => {
  const lib = new KicadSymbolLib('t.kicad_sym', LIB);

  it('writes a symbol in the library element order', () => {
    expect(flat((w) => writeLibSymbol(w, lib.symbols[0]!))).toBe(
      '(symbol "OPAMP" (pin_names (offset 1.016)) (exclude_from_sim no) (in_bom yes) (on_board yes) ' +
        '(in_pos_files yes) (duplicate_pin_numbers_are_jumpers no) (jumper_pin_groups ("1" "2") ("3")) ' +
        '(property "Reference" "U" (at 0 5.08 0) (show_name no) (do_not_autoplace no) ' +
        '(effects (font (size 1.27 1.27)))) ' +
        '(property "ki_fp_filters" "SOIC*" (at 0 0 0) (show_name no) (do_not_autoplace no) (hide yes) ' +
        '(effects (font (size 1.27 1.27)))) ' +
        '(symbol "OPAMP_0_1" (polyline (pts (xy -5.08 5.08) (xy 5.08 0) (xy -5.08 -5.08)) ' +
        '(stroke (width 0.254) (type default)) (fill (type background))) ' +
        '(text "A" (at 1 2 900) (effects (font (size 1 1.5) (bold yes)))) ' +
        '(text_box "note" (at 0 0 0) (size 5 2) (margins 0.1 0.2 0.3 0.4) (stroke (width 0) (type dash)) ' +
        '(fill (type color) (color 10 20 30 1)) (effects (font (size 1 1)) (justify left top)))) ' +
        '(symbol "OPAMP_1_1" (unit_name "A") (pin input line (at -7.62 2.54 0) (length 2.54) (hide yes) ' +
        '(name "+" (effects (font (size 1.27 1.27)))) (number "3" (effects (font (size 1.27 1.27) (bold yes)))) ' +
        '(alternate "IN" input inverted))) (embedded_fonts no))',
    );
  });

  it('writes a derived symbol as its properties only', () => {
    expect(flat((w) => writeLibSymbol(w, lib.symbols[1]!))).toBe('(symbol "OPAMP_B" (extends "OPAMP") ' +
      '(property "Value" "B" (at 0 0 0) (show_name no) (do_not_autoplace no) (effects (font (size 1.27 1.27)))) ' +
      '(embedded_fonts no))');
  });

  it.each([
    ['(pin_names (offset 0.508))', ''],
    ['(pin_names (offset 0.508) (hide yes))', '(pin_names (hide yes)) '],
    ['(pin_names (offset 1.016))', '(pin_names (offset 1.016)) '],
    ['(power) (pin_numbers (hide yes)) (body_styles demorgan "Alt")',
      '(power) (body_styles demorgan "Alt") (pin_numbers (hide yes)) '],
  ])('header %s', (src, out) => {
    const s = new LibSymbol(`(symbol "X" ${src})`);
    expect(flat((w) => writeLibSymbol(w, s))).toBe(`(symbol "X" ${out}(exclude_from_sim no) (in_bom yes) ` +
      '(on_board yes) (in_pos_files yes) (duplicate_pin_numbers_are_jumpers no) (embedded_fonts no))');
  });

  it('names the faults it cannot write', () => {
    const s = new LibSymbol('(symbol "J" (jumper_pin_groups ("1") "2"))');
    expect(() => flat((w) => writeLibSymbol(w, s))).toThrow(
      new Error('writeLibSymbol(J): malformed jumper_pin_groups entry'),
    );
    expect(() => flat((w) => writeShape(w, {} as never))).toThrow(new Error('writeShape: unsupported shape Object'));
  });

  it('round-trips the fixture through the symbol library plugin', () => {
    const io = ioFor('kicad_sym');
    const text = io.serialize(lib);
    expect(text.startsWith('(kicad_symbol_lib\n\t(version 20251024)\n\t(generator "kicad_symbol_editor")\n')).toBe(true);
    expect(io.serialize(io.parse(text, 't.kicad_sym'))).toBe(text);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { default_logger } from '../base/log';
import { Arc, Image, KicadSymbolLib, LibSymbol, LibText, PinDefinition, Property, Text } from './schematic';
import { log } from './parser';
import { MAX_NESTING } from './tokenizer';

let warn: MockInstance;
let canvasWarn: MockInstance;
beforeEach(() => {
  warn = vi.spyOn(log, 'warn').mockImplementation(() => {});
  canvasWarn = vi.spyOn(default_logger, 'warn').mockImplementation(() => {});
  vi.spyOn(log, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());
const round = (v: number): number => Math.round(v * 1e6) / 1e6;

const AMP = `(symbol "Amp" (pin_names (offset 0.254) hide) (in_bom yes) (on_board yes)
  (property "Reference" "U" (id 0) (at 0 5 0) (effects (font (size 1.27 1.27))))
  (property "ki_description" "An amplifier" (id 5) (at 0 0 0) (effects (font (size 1.27 1.27)) hide))
  (property "ki_locked" "" (at 0 0 0) (effects (font (size 1.27 1.27))))
  (symbol "Amp_0_1" (rectangle (start -5 5) (end 5 -5) (stroke (width 0.254) (type default)) (fill (type background))))
  (symbol "Amp_1_1" (pin input line (at -7.62 0 0) (length 2.54) (name "IN" (effects (font (size 1.27 1.27))))
      (number "1" (effects (font (size 1.27 1.27))))))
  (symbol "Amp_2_1" (pin output line (at 7.62 0 180) (length 2.54) (name "OUT") (number "2")))
  (symbol "Amp_2_2" (pin output line (at 7.62 0 180) (length 2.54) (name "OUT") (number "3")))
)`;

describe('LibSymbol', () => {
  it('derives units and styles from child names and counts the units', () => {
    const s = new LibSymbol(AMP);
    expect(s.children.map((c) => [c.name, c.unit, c.style])).toEqual([
      ['Amp_0_1', 0, 1], ['Amp_1_1', 1, 1], ['Amp_2_1', 2, 1], ['Amp_2_2', 2, 2],
    ]);
    expect([s.unit, s.style, s.unit_count]).toEqual([0, 0, 2]);
    expect([...s.units.keys()]).toEqual([0, 1, 2]);
    expect(s.children[1]!.root).toBe(s);
    expect(s.children[1]!.pins[0]!.unit).toBe(1);
    expect(new LibSymbol('(symbol "X_a_b")').unit).toBeNaN();
  });

  it('reads pin name and number options', () => {
    const s = new LibSymbol(AMP);
    expect(s.pin_names).toEqual({ offset: 0.254, hide: true });
    expect(new LibSymbol('(symbol "B")').pin_names).toEqual({ offset: 0.508, hide: false });
    expect(new LibSymbol('(symbol "B" (pin_numbers (hide yes)))').pin_numbers.hide).toBe(true);
    expect(new LibSymbol('(symbol "B" (pin_numbers hide))').pin_numbers.hide).toBe(true);
    expect(new LibSymbol('(symbol "B" (pin_numbers (hide no)))').pin_numbers.hide).toBe(false);
  });

  it.each([
    ['(symbol "P" (power))', true, undefined],
    ['(symbol "P" (power local))', true, 'local'],
    ['(symbol "P" (power global))', true, 'global'],
    ['(symbol "P")', false, undefined],
  ])('%s has power %j and scope %j', (src, power, scope) => {
    const s = new LibSymbol(src);
    expect([s.power, s.power_scope]).toEqual([power, scope]);
  });

  it('defaults to being in the BOM and on the board', () => {
    const s = new LibSymbol('(symbol "B")');
    expect([s.in_bom, s.on_board, s.exclude_from_sim, s.in_pos_files]).toEqual([true, true, false, true]);
    const t = new LibSymbol('(symbol "B" (in_bom no) (on_board no))');
    expect([t.in_bom, t.on_board]).toEqual([false, false]);
  });

  it('finds pins of its own, then of children of the matching style, and names a missing one', () => {
    const s = new LibSymbol(AMP);
    expect(s.has_pin('1')).toBe(false);
    expect(s.pin_by_number('1').name.text).toBe('IN');
    expect(s.pin_by_number('2').type).toBe('output');
    expect(() => s.pin_by_number('3')).toThrow(new Error('No pin numbered 3 on library symbol Amp'));
    expect(s.pin_by_number('3', 2).number.text).toBe('3');
    expect(() => s.pin_by_number('9')).toThrow(new Error('No pin numbered 9 on library symbol Amp'));
  });

  it('answers its property texts and ids', () => {
    const s = new LibSymbol(AMP);
    expect([s.description, s.keywords, s.footprint_filters, s.units_interchangable])
      .toEqual(['An amplifier', '', '', true]);
    expect(new LibSymbol('(symbol "L" (property "ki_locked" "yes"))').units_interchangable).toBe(false);
    expect(s.property_by_id(5)!.name).toBe('ki_description');
    expect(s.has_property_with_id(7)).toBe(false);
    expect(new LibSymbol('(symbol "Lib:Item")').library_name).toBe('Lib');
    expect(new LibSymbol('(symbol "Lib:Item")').library_item_name).toBe('Item');
    expect(new LibSymbol('(symbol "Item")').library_name).toBe('');
  });

  it('gives pin names and numbers their defaults and reads alternates', () => {
    const p = new PinDefinition(
      '(pin bidirectional line (at 0 0 0) (length 2.54) (hide yes) (alternate "SDA" input line))',
    );
    expect([p.type, p.shape, p.hide, p.name.text, p.number.text]).toEqual(['bidirectional', 'line', true, '', '']);
    expect(p.name.effects.font.size.x).toBe(1.27);
    expect(p.alternates!.map((a) => [a.name, a.type, a.shape])).toEqual([['SDA', 'input', 'line']]);
  });
});

describe('symbol graphics and texts', () => {
  it('reads a legacy arc with a radius into the three-point form', () => {
    const a = new Arc(`(arc (start -0.254 1.016) (end -0.254 -1.016)
      (radius (at -0.254 0) (length 1.016) (angles 90.1 -90.1)) (stroke (width 0)) (fill (type none)))`);
    expect(a.radius).toBeUndefined();
    const pts = [a.start, a.mid, a.end].map((p) => [round(p.x), round(p.y)]);
    expect(pts).toEqual([[-0.254, -1.016], [0.762, 0], [-0.254, 1.016]]);
  });

  it('keeps a modern arc as written', () => {
    const a = new Arc('(arc (start 1 0) (mid 0 1) (end -1 0))');
    expect([a.start, a.mid, a.end].map((p) => [p.x, p.y])).toEqual([[1, 0], [0, 1], [-1, 0]]);
  });

  it('divides library text rotation by ten and drops one trailing line feed', () => {
    const s = new LibSymbol('(symbol "S" (text "SWD\\n" (at 1 2 900) (effects (font (size 1 1)))))');
    const t = s.drawings[0] as LibText;
    expect([t.text, t.at!.rotation]).toEqual(['SWD', 90]);
    const free = new Text('(text "note\\n\\n" (at 1 2 90))');
    expect([free.text, free.at!.rotation]).toEqual(['note\n', 90]);
  });

  it('joins the chunks of image data', () => {
    expect(new Image('(image (at 0 0) (scale 2) (data "AAA" "BBB") (uuid "i"))').data).toBe('AAABBB');
  });

  it('warns once per use when a property outside a placed symbol has no effects', () => {
    const s = new LibSymbol('(symbol "S" (property "Reference" "U" (at 0 0 0)))');
    const p = s.properties.get('Reference')!;
    expect(p.effects_present).toBe(false);
    expect(p.effects).toBeUndefined();
    expect(canvasWarn.mock.calls.map((c) => c[0])).toEqual(["Couldn't determine Effects for Property Reference"]);
    const q = new Property('(property "Value" "1k" (at 0 0 0) (effects (font (size 1 1))) (hide yes))');
    expect([q.effects_present, q.hide, q.effects!.font.size.x]).toEqual([true, true, 1]);
  });
});

describe('KicadSymbolLib', () => {
  it('reads its symbols without owner and finds them by name', () => {
    const lib = new KicadSymbolLib('x.kicad_sym', `(kicad_symbol_lib (version 20241209)
      (generator "kicad_symbol_editor")
      (generator_version "9.0") ${AMP} (symbol "Amp" (extends "Other")))`);
    expect([lib.filename, lib.version, lib.generator, lib.generator_version]).toEqual(['x.kicad_sym', 20241209,
      'kicad_symbol_editor', '9.0']);
    expect(lib.symbols).toHaveLength(2);
    expect(lib.by_name('Amp')).toBe(lib.symbols[0]);
    expect(lib.symbols[0]!.parent).toBeUndefined();
    expect(lib.symbols[1]!.extends).toBe('Other');
    expect(lib.resolve_text_var('ANY')).toBeUndefined();
    expect(warn).not.toHaveBeenCalled();
  });
});

describe('deep documents', () => {
  it('reads symbols nested up to the listing bound and refuses deeper ones with the reader error', () => {
    const nested = (n: number): string => '(symbol "S_1_1" '.repeat(n) + ')'.repeat(n);
    let s = new LibSymbol(nested(MAX_NESTING));
    let depth = 1;
    while (s.children[0]) {
      s = s.children[0];
      depth++;
    }
    expect(depth).toBe(MAX_NESTING);
    expect(() => new LibSymbol(nested(MAX_NESTING + 1))).toThrow(/^Lists nested deeper than 256 levels at index /);
    expect(() => new KicadSymbolLib('deep.kicad_sym', '('.repeat(100000))).toThrow(/^Lists nested deeper/);
  });
});

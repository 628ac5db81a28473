import { describe, expect, it } from 'vitest';
import {
  catalogSymbolName,
  escapeSymbolText,
  formatSymbolNumber,
  ndjsonToKicadSym,
  normalizePinRotation,
  parseCatalogSymbol,
  symbolPreviewText,
  SymbolInputError,
} from './symbol';

const lines = (rows: Array<[number, string]>): string =>
  rows.map(([tabs, line]) => '\t'.repeat(tabs) + line).join('\n') + '\n';

const records = (...recs: unknown[][]): string => recs.map((r) => JSON.stringify(r)).join('\n');

const OPAMP = records(
  ['PART', 'OPAMP.1'],
  ['ATTR', 'a1', '', 'Designator', 'U?'],
  ['RECT', 'r1', -20, -20, 20, 20],
  ['POLY', 'l1', [-10, -10, -10, 10, 10, 0, -10, -10]],
  ['PIN', 'p1', 0, 0, -30, 10, 10, 0],
  ['ATTR', 'a2', 'p1', 'NAME', 'IN+'],
  ['ATTR', 'a3', 'p1', 'NUMBER', '3'],
  ['PIN', 'p2', 0, 0, 30, 0, 10, 180],
  ['ATTR', 'a4', 'p2', 'NUMBER', '1'],
);

const hidden = '(effects (font (size 1.27 1.27)) hide)';
const prop = (name: string, value: string, id: number, y: string, shown = false): Array<[number, string]> => [
  [3, `(property "${name}" "${value}" (id ${id}) (at 0 ${y} 0)`],
  [4, shown ? '(effects (font (size 1.27 1.27)))' : hidden],
  [3, ')'],
];

/** The lines of a symbol text between the property block and the units. */
function bodyOf(text: string): string[] {
  return text
    .split('\n')
    .filter((l) => /^\t{4,5}\(/.test(l) && !l.trim().startsWith('(effects'))
    .map((l) => l.trim());
}

function propertyLine(text: string, name: string): string | undefined {
  return text.split('\n').find((l) => l.startsWith(`\t\t\t(property "${name}"`));
}

describe('ndjsonToKicadSym', () => {
  it('writes the op-amp example byte for byte', () => {
    const text = ndjsonToKicadSym(OPAMP, 'OPAMP-1', 'orvanta-parts:SOT-23-5', {
      description: 'Operational amplifier',
      manufacturer: 'Example Semi',
      mpn: 'OPAMP-1',
      lcscPartNumber: 'C100',
    });
    expect(text).toBe(
      lines([
        [0, '(kicad_symbol_lib'],
        [1, '(version 20211123)'],
        [1, '(generator "orvanta")'],
        [2, '(symbol "OPAMP" (pin_names (offset 1.016)) (in_bom yes) (on_board yes)'],
        ...prop('Reference', 'U', 0, '-2.54'),
        ...prop('Value', 'OPAMP', 1, '2.54', true),
        ...prop('Footprint', 'orvanta-parts:SOT-23-5', 2, '5.08'),
        ...prop('Datasheet', '', 3, '7.62'),
        ...prop('Description', 'Operational amplifier', 4, '10.16'),
        ...prop('Manufacturer', 'Example Semi', 5, '12.7'),
        ...prop('MPN', 'OPAMP-1', 6, '15.24'),
        ...prop('LCSC Part Number', 'C100', 7, '17.78'),
        [3, '(symbol "OPAMP_0_1"'],
        [
          4,
          '(rectangle (start -5.08 5.08) (end 5.08 -5.08) (stroke (width 0.254) (type default)) (fill (type background)))',
        ],
        [
          4,
          '(polyline (pts (xy -2.54 2.54) (xy -2.54 -2.54) (xy 2.54 0) (xy -2.54 2.54)) (stroke (width 0.254) (type default)) (fill (type none)))',
        ],
        [3, ')'],
        [3, '(symbol "OPAMP_1_1"'],
        [4, '(pin unspecified line (at -7.62 -2.54 0) (length 2.54)'],
        [5, '(name "IN+" (effects (font (size 1.27 1.27))))'],
        [5, '(number "3" (effects (font (size 1.27 1.27))))'],
        [4, ')'],
        [4, '(pin unspecified line (at 7.62 0 180) (length 2.54)'],
        [5, '(name "1" (effects (font (size 1.27 1.27))))'],
        [5, '(number "1" (effects (font (size 1.27 1.27))))'],
        [4, ')'],
        [3, ')'],
        [2, ')'],
        [0, ')'],
      ]),
    );
  });

  const EMPTY = lines([
    [0, '(kicad_symbol_lib'],
    [1, '(version 20211123)'],
    [1, '(generator "orvanta")'],
    [2, '(symbol "SYM" (pin_names (offset 1.016)) (in_bom yes) (on_board yes)'],
    ...prop('Reference', 'U', 0, '-2.54'),
    ...prop('Value', '', 1, '2.54', true),
    ...prop('Footprint', '', 2, '5.08'),
    ...prop('Datasheet', '', 3, '7.62'),
    [3, '(symbol "SYM_0_1"'],
    [3, ')'],
    [3, '(symbol "SYM_1_1"'],
    [3, ')'],
    [2, ')'],
    [0, ')'],
  ]);

  it.each([
    ['the empty text', ''],
    ['non-JSON lines', 'not json\n{"a":1}\n[]\n"PART"\n  \n'],
    ['short and unknown records', records(['PIN', 'p', 0, 0, 1, 2, 3], ['RECT', 'r', 1, 2, 3], ['HEAD', 'x'], ['CIRCLE', 'c', 1])],
  ])('yields the empty symbol for %s', (_name, input) => {
    expect(ndjsonToKicadSym(input)).toBe(EMPTY);
  });

  it('escapes line feed, carriage return, quote and backslash in values, keeping each on one line', () => {
    const text = ndjsonToKicadSym(records(['PART', 'A\nB.1'], ['PIN', 'p', 0, 0, 0, 0, 10, 0], ['ATTR', 'n', 'p', 'NAME', 'x\ny']), 'D', '', {
      description: 'line one\nline two\r\n"quoted" \\ end',
    });
    expect(propertyLine(text, 'Description')).toBe(
      '\t\t\t(property "Description" "line one\\nline two\\r\\n\\"quoted\\" \\\\ end" (id 4) (at 0 10.16 0)',
    );
    expect(propertyLine(text, 'Value')).toBe('\t\t\t(property "Value" "A\\nB" (id 1) (at 0 2.54 0)');
    expect(text).toContain('\t\t(symbol "A_B" ');
    expect(text).toContain('(name "x\\ny" ');
    // Every line of the library is a whole line of s-expression text: no raw
    // line break stands inside a quoted string.
    for (const line of text.split('\n')) {
      const quotes = line.replace(/\\./g, '').split('"').length - 1;
      expect(quotes % 2, line).toBe(0);
    }
  });

  it.each<[string, string | undefined, string, string]>([
    ['R.0603.x', undefined, 'R.0603', 'R.0603'],
    ['Dual Op/Amp', undefined, 'Dual_Op_Amp', 'Dual Op/Amp'],
    ['LIB:PART.1', undefined, 'LIB_PART', 'LIB:PART'],
    ['"<A>\\B".1', undefined, '_A_B_', '\\"<A>\\\\B\\"'],
    ['A :/ B.1', undefined, 'A_B', 'A :/ B'],
    ['Tab\tName', undefined, 'Tab_Name', 'Tab\tName'],
    ['Ctl\u0001\u001fName\u007f.1', undefined, 'Ctl_Name\u007f', 'Ctl\u0001\u001fName\u007f'],
    ['.1', 'AB 12/3', 'AB_12_3', ''],
    ['.1', '', 'SYM', ''],
  ])('PART %j (default %j) gives symbol %j and value %j', (part, def, symbol, value) => {
    const input = records(['PART', part]);
    const text = def === undefined ? ndjsonToKicadSym(input) : ndjsonToKicadSym(input, def);
    expect(text).toContain(`\t\t(symbol "${symbol}" (pin_names`);
    expect(text).toContain(`\t\t\t(symbol "${symbol}_0_1"\n`);
    expect(text).toContain(`\t\t\t(symbol "${symbol}_1_1"\n`);
    expect(propertyLine(text, 'Value')).toBe(`\t\t\t(property "Value" "${value}" (id 1) (at 0 2.54 0)`);
    expect(catalogSymbolName(input, def)).toBe(symbol);
  });

  it('takes the default name when there is no PART record', () => {
    expect(catalogSymbolName('', 'AB 12/3')).toBe('AB_12_3');
    expect(catalogSymbolName('')).toBe('SYM');
    expect(catalogSymbolName('', '')).toBe('SYM');
  });

  it.each([
    ['IC??', 'IC'],
    ['?', 'U'],
    ['Q?', 'Q'],
    ['R?1?', 'R?1'],
    ['', 'U'],
  ])('designator %j gives the reference %j', (designator, reference) => {
    const text = ndjsonToKicadSym(records(['ATTR', 'a', '', 'Designator', designator]));
    expect(propertyLine(text, 'Reference')).toBe(`\t\t\t(property "Reference" "${reference}" (id 0) (at 0 -2.54 0)`);
  });

  it('lets the last designator win and ignores other symbol attributes and owners 0, false, null', () => {
    const text = ndjsonToKicadSym(
      records(
        ['ATTR', 'a', 0, 'Designator', 'R?'],
        ['ATTR', 'b', false, 'Designator', 'C?'],
        ['ATTR', 'c', null, 'Manufacturer Part', 'X'],
        ['ATTR', 'd', 'p1', 'Designator', 'Z?'],
      ),
    );
    expect(propertyLine(text, 'Reference')).toContain('"Reference" "C"');
  });

  it('closes up the ids and positions of the optional properties', () => {
    const only = ndjsonToKicadSym('', 'X', '', { lcscPartNumber: 'C5' });
    expect(propertyLine(only, 'LCSC Part Number')).toBe('\t\t\t(property "LCSC Part Number" "C5" (id 4) (at 0 10.16 0)');

    const all = ndjsonToKicadSym('', 'X', 'lib:fp', {
      datasheet: 'https://example.test/ds.pdf',
      description: 'd',
      manufacturer: '',
      mpn: 'm',
      distributorLink1: undefined,
      distributorLink2: 'https://digikey.test/p',
      lcscPartNumber: 'C7',
    });
    expect(propertyLine(all, 'Datasheet')).toBe(
      '\t\t\t(property "Datasheet" "https://example.test/ds.pdf" (id 3) (at 0 7.62 0)',
    );
    expect(all.split('\n').filter((l) => l.startsWith('\t\t\t(property')).slice(4)).toEqual([
      '\t\t\t(property "Description" "d" (id 4) (at 0 10.16 0)',
      '\t\t\t(property "MPN" "m" (id 5) (at 0 12.7 0)',
      '\t\t\t(property "Distributor Link 2" "https://digikey.test/p" (id 6) (at 0 15.24 0)',
      '\t\t\t(property "LCSC Part Number" "C7" (id 7) (at 0 17.78 0)',
    ]);
    expect(propertyLine(all, 'Manufacturer')).toBeUndefined();
  });

  it('reads flat and nested polylines, skipping or stopping at a bad pair', () => {
    const text = ndjsonToKicadSym(
      records(
        ['POLY', 'x', 0, 0, 10, 0, 'a', 5, 20, 20],
        ['POLY', 'x', [0, 0, 10, 0, 'a', 5, 20, 20]],
        ['POLY', 0, 0, 10, 10, 3],
        ['POLY', 'x', 'not', 'numbers'],
        ['POLY', 'x', 1, 1, [5, 5, null, false, '2', ' 3 ', 9]],
      ),
    );
    expect(bodyOf(text).filter((l) => l.startsWith('(polyline')).map((l) => l.replace(/ \(stroke.*/, ''))).toEqual([
      '(polyline (pts (xy 0 0) (xy 2.54 0))',
      '(polyline (pts (xy 0 0) (xy 2.54 0) (xy 5.08 -5.08))',
      '(polyline (pts (xy 0 0) (xy 2.54 -2.54))',
      '(polyline (pts (xy 1.27 -1.27) (xy 0 0) (xy 0.508 -0.762))',
    ]);
  });

  it('writes circles, ellipses and rectangles given in either corner order', () => {
    const text = ndjsonToKicadSym(
      records(
        ['CIRCLE', 'c', 10, 10],
        ['CIRCLE', 'c', 0, 0, null],
        ['CIRCLE', 'c', 5, 0, 11.1],
        ['ELLIPSE', 'e', 0, 0, 2, 4],
        ['RECT', 'r', 40, -30, -40, 30],
        ['RECT', 'r', -40, 30, 40, -30],
      ),
    );
    expect(bodyOf(text).map((l) => l.replace(/ \(stroke.*/, ''))).toEqual([
      '(rectangle (start -10.16 7.62) (end 10.16 -7.62)',
      '(rectangle (start -10.16 7.62) (end 10.16 -7.62)',
      '(circle (center 2.54 -2.54) (radius 0.254)',
      '(circle (center 0 0) (radius 0)',
      '(circle (center 1.27 0) (radius 2.8194)',
      '(circle (center 0 0) (radius 1.016)',
    ]);
  });

  it('keeps coordinates from 100 mm on exact and on the pin grid', () => {
    const text = ndjsonToKicadSym(
      records(['PIN', 'p', 0, 0, 410, -410, 10, 0], ['PIN', 'q', 0, 0, 1000, 12345, 10, 0], ['RECT', 'r', 400, 400, 420, 410]),
    );
    expect(bodyOf(text).filter((l) => /^\((pin|rectangle)/.test(l)).map((l) => l.replace(/ \(stroke.*/, ''))).toEqual([
      '(rectangle (start 101.6 -101.6) (end 106.68 -104.14)',
      '(pin unspecified line (at 104.14 104.14 0) (length 2.54)',
      '(pin unspecified line (at 254 -3135.63 0) (length 2.54)',
    ]);
  });

  it('names pins from their attributes, before or after the pin', () => {
    const text = ndjsonToKicadSym(
      records(
        ['ATTR', 'a', 'p1', 'NAME', 'A0'],
        ['ATTR', 'b', 'p1', 'NUMBER', 1],
        ['PIN', 'p1', 0, 0, 0, 0, 10, 0],
        ['PIN', 'p2', 0, 0, 0, 0, 10, 0],
        ['PIN', 7, 0, 0, 0, 0, 10, 0],
        ['ATTR', 'c', 7, 'NUMBER', '7'],
        ['ATTR', 'd', 7, 'Pin_Type', 'Power'],
        ['ATTR', 'e', 'p1', 'NAME', 'A1'],
      ),
    );
    expect(bodyOf(text).filter((l) => /^\((name|number)/.test(l)).map((l) => l.replace(/ \(effects.*/, ''))).toEqual([
      '(name "A1"',
      '(number "1"',
      '(name ""',
      '(number ""',
      '(name "7"',
      '(number "7"',
    ]);
  });

  it.each([
    [0, 0],
    [-90, 270],
    [450, 90],
    [359.6, 0],
    [89.5, 90],
    [-0.5, 0],
    [-180, 180],
    [720, 0],
    [-360, 0],
    [360 * 2 ** 60, 0],
  ])('rotation %d is written %d', (rotation, written) => {
    expect(normalizePinRotation(rotation)).toBe(written);
    const text = ndjsonToKicadSym(records(['PIN', 'p', 0, 0, 0, 0, 10, rotation]));
    expect(text).toContain(`(pin unspecified line (at 0 0 ${written}) (length 2.54)`);
  });

  it('converts numeric fields like the catalog page does', () => {
    const sym = parseCatalogSymbol(
      records(
        ['PIN', 'a', 0, 0, ' 20 ', '', '', '180'],
        ['PIN', 'b', 0, 0, true, null, 'abc', null],
        ['PIN', 'c', 0, 0, [], ['5'], [1, 2], false],
      ) + '\n["PIN","d",0,0,"1e999","Infinity",1e999,-0]',
    );
    expect(sym.pins.map((p) => [p.x, p.y, p.length, p.rotation])).toEqual([
      [20 * 0.254, 0, 0, 180],
      [0.254, 0, 2.54, 0],
      [0, 5 * 0.254, 2.54, 0],
      [0, 0, 2.54, -0],
    ]);
  });

  it('reads trimmed CRLF lines and skips unknown records', () => {
    const sym = parseCatalogSymbol('["HEAD","SYMBOL","1.1"]\r\n  ["PART", "Q1.1"]  \r\n["TEXT","t",1,2,"NPN"]\r\n');
    expect(sym).toEqual({ name: 'Q1', designator: '', rects: [], circles: [], polylines: [], pins: [] });
  });
});

describe('formatSymbolNumber', () => {
  it.each([
    [2.54, '2.54'],
    [12.700000000000001, '12.7'],
    [1016, '1016'],
    [10160, '10160'],
    [12345, '12345'],
    [104.14, '104.14'],
    [0.254 * 410, '104.14'],
    [-3135.63, '-3135.63'],
    [2.8194, '2.8194'],
    [0.03125, '0.0313'],
    [-0.03125, '-0.0313'],
    [0.00004, '0'],
    [-0.00004, '0'],
    [0.0000001234, '0'],
    [-0, '0'],
    [1.5e21, '1.5e+21'],
    [NaN, '0'],
    [Infinity, '0'],
  ])('%s -> %s', (value, text) => {
    expect(formatSymbolNumber(value)).toBe(text);
  });
});

describe('escapeSymbolText', () => {
  it('escapes exactly backslash, quote, line feed and carriage return', () => {
    expect(escapeSymbolText('a\\b"c\nd\re\tf')).toBe('a\\\\b\\"c\\nd\\re\tf');
  });
});

describe('values KiCad cannot hold', () => {
  const pin = (rotation: unknown, extra: unknown[][] = []) =>
    records(['PART', 'P.1'], ['RECT', 'r1', -10, -10, 10, 10], ['PIN', 'p1', 0, 0, -20, 0, 10, rotation], ...extra);
  const named = [['ATTR', 'a1', 'p1', 'NAME', 'IN+'], ['ATTR', 'a2', 'p1', 'NUMBER', '3']];
  const kicadPin = 'a KiCad pin points at 0, 90, 180 or 270 degrees';

  it.each<[string, string, string]>([
    ['45 degrees', pin(45, named), `line 3: pin "3" ("IN+") points at 45 degrees; ${kicadPin}`],
    ['280 degrees', pin(280, named), `line 3: pin "3" ("IN+") points at 280 degrees; ${kicadPin}`],
    ['-89.5 degrees', pin(-89.5, named), `line 3: pin "3" ("IN+") points at 271 degrees (rotation -89.5); ${kicadPin}`],
    ['1e20 degrees', pin(1e20), `line 3: pin with id "p1" points at 280 degrees (rotation 100000000000000000000); ${kicadPin}`],
    ['"NaN"', pin('NaN', named), 'line 3: pin "3" ("IN+"): its rotation "NaN" is not a finite number'],
    ['"Infinity"', pin('Infinity'), 'line 3: pin with id "p1": its rotation "Infinity" is not a finite number'],
    ['an object', pin({}), 'line 3: pin with id "p1": its rotation {} is not a finite number'],
    ['1e999', pin(1).replace(',1]', ',1e999]'), 'line 3: pin with id "p1": its rotation Infinity is not a finite number'],
  ])('a pin turned by %s is refused naming the pin', (_what, text, message) => {
    const error = new SymbolInputError(`symbol ndjson: ${message}`);
    expect(() => ndjsonToKicadSym(text)).toThrow(error);
    expect(symbolPreviewText(text, 'X')).toEqual({ text: null, error: `Could not render symbol: ${error.message}` });
  });

  // One catalog unit is 0.254 mm: 25000 mm is 98425.19685 units.
  const range = '\u00b125000 mm (what KiCad holds)';
  it.each<[string, string, string]>([
    ['a pin x', records(['PIN', 'p', 0, 0, 1e10, 0, 10, 0], ['ATTR', 'a', 'p', 'NUMBER', '1']), `pin "1" x must lie within ${range}, got 2540000000 mm`],
    ['a pin length', records(['PIN', 'p', 0, 0, 0, 0, -98426, 0]), `pin with id "p" length must lie within ${range}, got -25000.204 mm`],
    ['a rectangle corner', records(['RECT', 'r1', 0, 0, 0, -1e300]), `RECT "r1" y2 must lie within ${range}, got -2.54e+299 mm`],
    ['a circle radius', records(['CIRCLE', 'c', 0, 0, 98426]), `CIRCLE "c" radius must lie within ${range}, got 25000.204 mm`],
    ['an ellipse centre', records(['ELLIPSE', 'e', 0, -98426, 1, 2]), `ELLIPSE "e" centre y must lie within ${range}, got -25000.204 mm`],
    ['a polyline point', records(['POLY', 'l', [0, 0, 1, 1, 98426, 0]]), `POLY "l" point 3 x must lie within ${range}, got 25000.204 mm`],
  ])('%s beyond what KiCad holds is refused naming the record', (_what, text, message) => {
    expect(() => ndjsonToKicadSym(text)).toThrow(new SymbolInputError(`symbol ndjson: line 1: ${message}`));
  });

  it('takes coordinates and sizes up to the bound, written as before', () => {
    const text = ndjsonToKicadSym(
      records(['RECT', 'r', -98425, -98425, 98425, 98425], ['CIRCLE', 'c', 98425, 0, 98425], ['PIN', 'p', 0, 0, 98425, 0, 98425, 0]),
    );
    expect(text).toContain('(rectangle (start -24999.95 24999.95) (end 24999.95 -24999.95)');
    expect(text).toContain('(circle (center 24999.95 0) (radius 24999.95)');
    expect(text).toContain('(pin unspecified line (at 24999.95 0 0) (length 24999.95)');
  });
});

describe('nesting', () => {
  const nested = (levels: number): string => '['.repeat(levels) + ']'.repeat(levels);
  const refused = (line: number) => `symbol ndjson: line ${line} nests arrays and objects deeper than 64 levels`;

  it.each<[string, (levels: number) => string]>([
    ['a PART name', (n) => `["PART",${nested(n - 1)}]`],
    ['an ATTR value', (n) => `["ATTR","a","","Designator",${nested(n - 1)}]`],
    ['a POLY point list', (n) => `["POLY","l",[0,0,${nested(n - 2)},1]]`],
    ['an unknown record', (n) => `["NOTE",${nested(n - 1)}]`],
  ])('in %s: 64 levels are read, 65 and 10,000 refused with the line', (_where, make) => {
    const text = (n: number) => `["PART","OK.1"]\n\n${make(n)}\n`;
    expect(() => ndjsonToKicadSym(text(64))).not.toThrow();
    for (const n of [65, 10000]) {
      expect(() => ndjsonToKicadSym(text(n))).toThrow(new SymbolInputError(refused(3)));
      expect(() => catalogSymbolName(text(n))).toThrow(refused(3));
      expect(symbolPreviewText(text(n), 'X')).toEqual({ text: null, error: `Could not render symbol: ${refused(3)}` });
    }
  });
});

describe('symbolPreviewText', () => {
  it('answers the text or the error to show', () => {
    expect(symbolPreviewText(OPAMP, 'OPAMP-1')).toEqual({ text: ndjsonToKicadSym(OPAMP, 'OPAMP-1'), error: null });
    const failed = symbolPreviewText(null as unknown as string, 'X');
    expect(failed.text).toBeNull();
    expect(failed.error).toMatch(/^Could not render symbol: /);
  });
});

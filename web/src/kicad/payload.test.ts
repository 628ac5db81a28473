import { describe, expect, it } from 'vitest';
import { ovfpToKicadMod } from './land-pattern';
import { OvfpInputError } from './ovfp';
import {
  buildImportPayload,
  defaultPartName,
  importPayloadForPart,
  offerLink,
  sanitizeFootprintName,
  sourcingFields,
} from './payload';
import { ndjsonToKicadSym } from './symbol';
import type { ImportSettings, PartDetail, PartOffer, PartRow } from './types';

const SYMBOL = [
  ['PART', 'OPAMP.1'],
  ['ATTR', 'a1', '', 'Designator', 'U?'],
  ['RECT', 'r1', -20, -20, 20, 20],
  ['PIN', 'p1', 0, 0, -30, 10, 10, 0],
  ['ATTR', 'a3', 'p1', 'NUMBER', '3'],
]
  .map((r) => JSON.stringify(r))
  .join('\n');

const footprint = (name: string): string =>
  JSON.stringify({
    name,
    pads: [
      {
        number: '1',
        type: 'smd',
        shape: 'rect',
        at: { x: 0, y: 0 },
        size: { w: 1, h: 1 },
        layers: ['copper.front', 'mask.front', 'paste.front'],
      },
    ],
    shapes: [],
    texts: [],
  });

const ROW: PartRow = {
  lcsc: 100,
  category: 'Amplifiers',
  subcategory: 'Op-amps',
  mfr: 'OPAMP-1',
  package: 'SOT-23-5',
  joints: 5,
  manufacturer: 'Example Semi',
  description: 'Operational amplifier',
  datasheet: '',
  stock: 10,
  unit_price: 0.1,
  basic: false,
  preferred: false,
  has_cad: true,
  has_model: false,
  source: 'jlc',
  source_pn: 'C100',
};

const detail = (offers: PartOffer[] = [], over: Partial<PartDetail> = {}): PartDetail => ({
  price: [],
  attributes: {},
  symbol_ndjson: SYMBOL,
  footprint_ovfp: footprint('SOT-23-5'),
  model_title: null,
  model_transform: null,
  designator: null,
  has_model: false,
  detail_url: null,
  offers,
  ...over,
});

const SETTINGS_OFF: ImportSettings = { import_link_mouser: false, import_link_digikey: false, import_field_lcsc: false };
const SETTINGS_ON: ImportSettings = { import_link_mouser: true, import_link_digikey: true, import_field_lcsc: true };

function messageOf(act: () => unknown): string {
  try {
    act();
  } catch (err) {
    return (err as Error).message;
  }
  return 'no error';
}

const propertyValues = (text: string): Record<string, string> =>
  Object.fromEntries(
    [...text.matchAll(/^\t\t\t\(property "([^"]*)" "((?:[^"\\]|\\.)*)"/gm)].map((m) => [m[1]!, m[2]!]),
  );

describe('buildImportPayload', () => {
  it.each<[string, string | null | undefined, string | null | undefined, string]>([
    ['a null symbol, footprint missing too', null, undefined, 'No symbol CAD available for this part \u2014 cannot import.'],
    ['an empty symbol', '', footprint('x'), 'No symbol CAD available for this part \u2014 cannot import.'],
    ['a blank symbol', ' \n\t ', '{', 'No symbol CAD available for this part \u2014 cannot import.'],
    ['a missing footprint', SYMBOL, null, 'No footprint CAD available for this part \u2014 cannot import.'],
    ['a blank footprint', SYMBOL, '  \n', 'No footprint CAD available for this part \u2014 cannot import.'],
    ['a footprint document null', SYMBOL, 'null', 'ovfp: document must be an object, got null'],
    ['a footprint name that is no string', SYMBOL, '{"name":5}', 'ovfp: doc "name" must be a string, got 5'],
  ])('fails first on %s', (_name, sym, fp, message) => {
    expect(messageOf(() => buildImportPayload(sym, fp, 'X'))).toBe(message);
  });

  it('reports malformed footprint JSON with the reader\u2019s message', () => {
    let reader = '';
    try {
      JSON.parse('{');
    } catch (err) {
      reader = (err as Error).message;
    }
    expect(messageOf(() => buildImportPayload(SYMBOL, '{', 'X'))).toBe('Footprint data is malformed: ' + reader);
  });

  it('passes validation and conversion errors through unchanged', () => {
    const doc = JSON.parse(footprint('x'));
    doc.pads[0].type = 'smt';
    expect(() => buildImportPayload(SYMBOL, JSON.stringify(doc), 'X')).toThrow(OvfpInputError);
    doc.pads[0].type = 'smd';
    doc.shapes = [{ kind: 'arc', layer: 'fab.front', start: { x: 0, y: 0 }, end: { x: 1, y: 0 }, angle: 360, width: 1 }];
    expect(() => buildImportPayload(SYMBOL, JSON.stringify(doc), 'X')).toThrow(/^ovfp: arc sweep angle 360 spans a full turn/);
  });

  it('refuses a symbol or footprint nested 10,000 deep with the conversion\u2019s own message', () => {
    const deep = '['.repeat(10000) + ']'.repeat(10000);
    expect(messageOf(() => buildImportPayload(SYMBOL, `{"name":${deep},"pads":[],"shapes":[],"texts":[]}`, 'X'))).toBe(
      'ovfp: document nests arrays and objects deeper than 64 levels',
    );
    expect(messageOf(() => buildImportPayload(`["PART",${deep}]`, footprint('x'), 'X'))).toBe(
      'symbol ndjson: line 1 nests arrays and objects deeper than 64 levels',
    );
  });

  it('writes the footprint for the KiCad version given, KiCad 10\u2019s without one', () => {
    const header = (kicad?: string | null) =>
      buildImportPayload(SYMBOL, footprint('x'), 'X', undefined, kicad).footprintText.split('\n').slice(1, 4);
    const k10 = ['\t(version 20260206)', '\t(generator "orvanta-ipc-wizard")', '\t(generator_version "10.0")'];
    const k9 = ['\t(version 20241229)', '\t(generator "orvanta-ipc-wizard")', '\t(generator_version "9.0")'];
    expect(header()).toEqual(k10);
    expect(header(null)).toEqual(k10);
    expect(header('10.0')).toEqual(k10);
    expect(header('9.0')).toEqual(k9);
    const d = detail();
    expect(importPayloadForPart(ROW, d, null, '9.0').footprintText).toBe(ovfpToKicadMod(JSON.parse(d.footprint_ovfp!), '9.0'));
    expect(importPayloadForPart(ROW, d, null).footprintText).toBe(ovfpToKicadMod(JSON.parse(d.footprint_ovfp!)));
  });

  it('builds the op-amp example', () => {
    const fields = sourcingFields(ROW, detail(), { ...SETTINGS_OFF, import_field_lcsc: true });
    const payload = buildImportPayload(SYMBOL, footprint('SOT-23-5'), 'OPAMP-1', fields);
    expect(payload).toEqual({
      symbolText: ndjsonToKicadSym(SYMBOL, 'OPAMP-1', 'orvanta-parts:SOT-23-5', {
        description: 'Operational amplifier',
        manufacturer: 'Example Semi',
        mpn: 'OPAMP-1',
        lcscPartNumber: 'C100',
      }),
      symbolName: 'OPAMP',
      footprintText: ovfpToKicadMod(JSON.parse(footprint('SOT-23-5'))),
      footprintName: 'SOT-23-5',
    });
    expect(propertyValues(payload.symbolText)).toEqual({
      Reference: 'U',
      Value: 'OPAMP',
      Footprint: 'orvanta-parts:SOT-23-5',
      Datasheet: '',
      Description: 'Operational amplifier',
      Manufacturer: 'Example Semi',
      MPN: 'OPAMP-1',
      'LCSC Part Number': 'C100',
    });
  });

  it.each([
    ['SOT-23 / 5', 'SOT-23 / 5', 'SOT-23_5'],
    ['LIB:QFN<16>', 'LIB:QFN<16>', 'LIB_QFN_16_'],
    ['', 'AB 12/3', 'AB_12_3'],
    ['', 'A:"B"', 'A_B_'],
  ])('cleans the footprint name %j (default %j) to %j for the name and the link only', (docName, def, clean) => {
    const payload = buildImportPayload(SYMBOL, footprint(docName), def);
    expect(payload.footprintName).toBe(clean);
    expect(propertyValues(payload.symbolText).Footprint).toBe(`orvanta-parts:${clean}`);
    expect(payload.footprintText.split('\n')[0]).toBe(`(footprint ${JSON.stringify(docName)}`);
  });

  it('cleans the symbol name by the symbol rule', () => {
    const sym = '["PART","Dual Op/Amp:A.1"]';
    expect(buildImportPayload(sym, footprint('F'), 'X').symbolName).toBe('Dual_Op_Amp_A');
    expect(buildImportPayload('["PIN"]', footprint('F'), 'R..1').symbolName).toBe('R..1');
  });
});

describe('sanitizeFootprintName', () => {
  it.each([
    ['SOT-23 / 5', 'SOT-23_5'],
    ['R..0603', 'R_0603'],
    ['..\\x', '__x'],
    ['a\\ /b', 'a_b'],
    ['A:B', 'A_B'],
    ['"Q"<1>', '_Q_1_'],
    ['a :"<>\\ b', 'a_b'],
    ['NUL\u0000\u0007x', 'NUL_x'],
    ['Tilde~*?|\u007f', 'Tilde~*?|\u007f'],
    ['x.y.z', 'x.y.z'],
    ['SOIC-8_3.9x4.9mm_P1.27mm', 'SOIC-8_3.9x4.9mm_P1.27mm'],
    ['', ''],
  ])('%j -> %j', (name, clean) => {
    expect(sanitizeFootprintName(name)).toBe(clean);
  });
});

describe('offerLink', () => {
  const offers: PartOffer[] = [
    { source: 'digikey', pn: 'D1', url: 'https://www.digikey.test/p/D1' },
    { source: 'mouser', pn: 'M1', url: '/ProductDetail/M1' },
    { source: 'mouser', pn: 'M2', url: 'https://mouser.test/M2' },
  ];

  it.each<[PartOffer[], 'mouser' | 'digikey', string | undefined]>([
    [offers, 'mouser', 'https://www.mouser.com/ProductDetail/M1'],
    [offers, 'digikey', 'https://www.digikey.test/p/D1'],
    [[{ source: 'digikey', pn: 'D', url: '/en/products/D' }], 'digikey', 'https://www.digikey.com/en/products/D'],
    [[{ source: 'mouser', pn: 'M', url: null }, ...offers], 'mouser', undefined],
    [[{ source: 'mouser', pn: 'M', url: '' }], 'mouser', undefined],
    [[{ source: 'Mouser', pn: 'M', url: '/x' }], 'mouser', undefined],
    [[], 'digikey', undefined],
  ])('%j %s -> %s', (list, word, link) => {
    expect(offerLink({ offers: list }, word)).toBe(link);
  });
});

describe('sourcingFields', () => {
  const offers: PartOffer[] = [
    { source: 'mouser', pn: 'M1', url: '/ProductDetail/M1' },
    { source: 'digikey', pn: 'D1', url: 'https://www.digikey.com/p/D1' },
  ];

  it('writes the row fields whatever the settings, and the links and LCSC number when asked', () => {
    const row = { ...ROW, datasheet: 'https://example.test/ds.pdf' };
    expect(sourcingFields(row, detail(offers), SETTINGS_OFF)).toEqual({
      datasheet: 'https://example.test/ds.pdf',
      description: 'Operational amplifier',
      manufacturer: 'Example Semi',
      mpn: 'OPAMP-1',
      distributorLink1: undefined,
      distributorLink2: undefined,
      lcscPartNumber: undefined,
    });
    expect(sourcingFields({ ...row, lcsc: 0 }, detail(offers), SETTINGS_ON)).toMatchObject({
      distributorLink1: 'https://www.mouser.com/ProductDetail/M1',
      distributorLink2: 'https://www.digikey.com/p/D1',
      lcscPartNumber: 'C0',
    });
  });

  it('leaves empty row fields out', () => {
    const row = { ...ROW, description: '', manufacturer: '', mfr: '', datasheet: '' };
    expect(sourcingFields(row, detail(), SETTINGS_ON)).toEqual({
      datasheet: undefined,
      description: undefined,
      manufacturer: undefined,
      mpn: undefined,
      distributorLink1: undefined,
      distributorLink2: undefined,
      lcscPartNumber: 'C100',
    });
  });
});

describe('importPayloadForPart', () => {
  it('names the part by its MPN, else by its LCSC number', () => {
    expect(defaultPartName(ROW)).toBe('OPAMP-1');
    expect(defaultPartName({ ...ROW, mfr: '' })).toBe('C100');
  });

  it('writes the sourcing properties with a configuration, and none without', () => {
    const d = detail([{ source: 'mouser', pn: 'M1', url: '/M1' }], { footprint_ovfp: footprint('') });
    const on = importPayloadForPart({ ...ROW, datasheet: 'ds' }, d, SETTINGS_ON);
    expect(on.footprintName).toBe('OPAMP-1');
    expect(propertyValues(on.symbolText)).toEqual({
      Reference: 'U',
      Value: 'OPAMP',
      Footprint: 'orvanta-parts:OPAMP-1',
      Datasheet: 'ds',
      Description: 'Operational amplifier',
      Manufacturer: 'Example Semi',
      MPN: 'OPAMP-1',
      'Distributor Link 1': 'https://www.mouser.com/M1',
      'LCSC Part Number': 'C100',
    });

    const off = importPayloadForPart({ ...ROW, mfr: '', datasheet: 'ds' }, d, null);
    expect(off.footprintName).toBe('C100');
    expect(propertyValues(off.symbolText)).toEqual({
      Reference: 'U',
      Value: 'OPAMP',
      Footprint: 'orvanta-parts:C100',
      Datasheet: '',
    });
  });

  it('writes a description holding a line feed escaped, on one line', () => {
    const p = importPayloadForPart({ ...ROW, description: 'Op-amp\nrail to rail' }, detail(), SETTINGS_OFF);
    expect(p.symbolText).toContain('\t\t\t(property "Description" "Op-amp\\nrail to rail" (id 4) (at 0 10.16 0)\n');
  });
});

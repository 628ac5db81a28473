import { describe, expect, it } from 'vitest';
import { OvfpInputError, validateOvfpDocument } from './ovfp';

type Json = any; // documents are built and broken freely here

/** A small valid document with one item of every kind. */
function base(): Json {
  return {
    name: 'X',
    description: 'd',
    tags: 't',
    pads: [
      {
        number: '1',
        type: 'thru_hole',
        shape: 'rect',
        at: { x: 0, y: 0 },
        rotation: 0,
        size: { w: 1, h: 1 },
        roundrectRatio: 0.25,
        layers: ['copper.all', 'mask.front'],
        drill: { shape: 'circle', w: 0.5, h: 0.5, offset: { x: 0, y: 0 } },
        polygon: [{ x: 0, y: 0 }],
      },
    ],
    shapes: [
      { kind: 'line', layer: 'silk.front', start: { x: 0, y: 0 }, end: { x: 1, y: 0 }, width: 0.1 },
      { kind: 'rect', layer: 'fab.front', start: { x: 0, y: 0 }, end: { x: 1, y: 1 }, width: 0.1, fill: 'any' },
      { kind: 'polyline', layer: 'fab.back', points: [{ x: 0, y: 0 }], width: 0.1, closed: [] },
      { kind: 'circle', layer: 'doc', center: { x: 0, y: 0 }, radius: 1, width: 0.1, fill: {} },
      { kind: 'arc', layer: 'edge', start: { x: 0, y: 0 }, end: { x: 0, y: 0 }, angle: 0, width: 0.1 },
      { kind: 'polygon', layer: 'courtyard.front', outline: [{ x: 0, y: 0 }], holes: [[{ x: 1, y: 1 }]] },
    ],
    texts: [
      { role: 'doc', text: 'T', at: { x: 0, y: 0 }, rotation: 90, layer: 'doc', size: 1, thickness: 0.15 },
    ],
    attributes: 'never checked',
    unknownKey: { anything: true },
  };
}

const LAYERS =
  'copper.front, copper.back, copper.all, silk.front, silk.back, mask.front, mask.back, paste.front, paste.back, ' +
  'fab.front, fab.back, courtyard.front, courtyard.back, doc, edge';

const broken = (change: (d: Json) => void): Json => {
  const d = base();
  change(d);
  return d;
};

describe('validateOvfpDocument', () => {
  it('accepts the base document, empty lists and unchecked keys', () => {
    expect(() => validateOvfpDocument(base())).not.toThrow();
    expect(() => validateOvfpDocument({ name: '', pads: [], shapes: [], texts: [] })).not.toThrow();
    expect(() => validateOvfpDocument(broken((d) => (d.pads[0].layers = [])))).not.toThrow();
    expect(() => validateOvfpDocument(broken((d) => delete d.description))).not.toThrow();
    expect(() =>
      validateOvfpDocument(broken((d) => (d.pads[0] = { ...d.pads[0], shape: 'custom', polygon: [{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 0, y: 1 }] }))),
    ).not.toThrow();
  });

  it.each<[string, unknown, string]>([
    ['null document', null, 'document must be an object, got null'],
    ['array document', [], 'document must be an object, got []'],
    ['missing name', broken((d) => delete d.name), 'doc "name" must be a string, got undefined'],
    ['null description', broken((d) => (d.description = null)), 'doc "description" must be a string, got null'],
    ['numeric tags', broken((d) => (d.tags = 5)), 'doc "tags" must be a string, got 5'],
    ['missing pads', broken((d) => delete d.pads), 'doc "pads" must be an array (required by the ovfp schema), got undefined'],
    ['missing texts', broken((d) => delete d.texts), 'doc "texts" must be an array (required by the ovfp schema), got undefined'],
    ['shapes object', broken((d) => (d.shapes = { a: 1 })), 'doc "shapes" must be an array (required by the ovfp schema), got {"a":1}'],
    ['pad not an object', broken((d) => (d.pads = [1])), 'pads[0] must be an object, got 1'],
    ['numeric pad number', broken((d) => (d.pads[0].number = 1)), 'pads[0].number must be a string, got 1'],
    [
      'unknown pad type',
      broken((d) => (d.pads[0].type = 'smt')),
      'pads[0].type has unknown pad type "smt" \u2014 expected one of: smd, thru_hole, np_thru_hole',
    ],
    [
      'unknown pad shape',
      broken((d) => (d.pads[0].shape = null)),
      'pads[0].shape has unknown pad shape null \u2014 expected one of: rect, roundrect, circle, oval, custom',
    ],
    ['point not an object', broken((d) => (d.pads[0].at = [0, 0])), 'pads[0].at must be an object, got [0,0]'],
    ['point x as a string', broken((d) => (d.pads[0].at.x = '0.5')), 'pads[0].at.x must be a finite number, got "0.5"'],
    ['point y missing', broken((d) => delete d.pads[0].at.y), 'pads[0].at.y must be a finite number, got undefined'],
    ['null rotation', broken((d) => (d.pads[0].rotation = null)), 'pads[0].rotation must be a finite number, got null'],
    ['size missing', broken((d) => delete d.pads[0].size), 'pads[0].size must be an object, got undefined'],
    ['infinite size', broken((d) => (d.pads[0].size.w = Infinity)), 'pads[0].size.w must be a finite number, got null'],
    ['size h', broken((d) => (d.pads[0].size.h = true)), 'pads[0].size.h must be a finite number, got true'],
    ['ratio', broken((d) => (d.pads[0].roundrectRatio = '1')), 'pads[0].roundrectRatio must be a finite number, got "1"'],
    ['layers missing', broken((d) => delete d.pads[0].layers), 'pads[0].layers must be an array (required by the ovfp schema), got undefined'],
    [
      'unknown layer',
      broken((d) => d.pads[0].layers.push('copper.inner')),
      `pads[0].layers[2] has unknown layer "copper.inner" \u2014 expected one of: ${LAYERS}`,
    ],
    ['pad on doc', broken((d) => d.pads[0].layers.push('doc')), 'pads[0].layers[2] is "doc" \u2014 a pad cannot sit on the doc layer'],
    ['null drill', broken((d) => (d.pads[0].drill = null)), 'pads[0].drill must be an object, got null'],
    [
      'drill shape',
      broken((d) => (d.pads[0].drill.shape = 'oval')),
      'pads[0].drill.shape has unknown drill shape "oval" \u2014 expected one of: circle, oblong',
    ],
    ['drill w', broken((d) => delete d.pads[0].drill.w), 'pads[0].drill.w must be a finite number, got undefined'],
    ['drill h', broken((d) => (d.pads[0].drill.h = NaN)), 'pads[0].drill.h must be a finite number, got null'],
    ['drill offset x', broken((d) => (d.pads[0].drill.offset = { x: 'a', y: 0 })), 'pads[0].drill.offset.x must be a finite number, got "a"'],
    ['polygon not an array', broken((d) => (d.pads[0].polygon = {})), 'pads[0].polygon must be an array (required by the ovfp schema), got {}'],
    ['polygon point', broken((d) => (d.pads[0].polygon = [{ x: 0, y: 0 }, { x: 1 }])), 'pads[0].polygon[1].y must be a finite number, got undefined'],
    [
      'custom pad with two points',
      broken((d) => {
        d.pads.push({ ...d.pads[0], number: '5', shape: 'custom', polygon: [{ x: 0, y: 0 }, { x: 1, y: 1 }] });
      }),
      'pads[1] custom pad "5" has no polygon outline',
    ],
    [
      'custom pad without polygon',
      broken((d) => {
        d.pads[0].shape = 'custom';
        delete d.pads[0].polygon;
      }),
      'pads[0] custom pad "1" has no polygon outline',
    ],
    ['shape not an object', broken((d) => (d.shapes[1] = 'rect')), 'shapes[1] must be an object, got "rect"'],
    [
      'shape kind',
      broken((d) => (d.shapes[0].kind = 'bezier')),
      'shapes[0].kind has unknown shape kind "bezier" \u2014 expected one of: line, polyline, rect, circle, arc, polygon',
    ],
    ['shape layer', broken((d) => (d.shapes[0].layer = 'F.SilkS')), `shapes[0].layer has unknown layer "F.SilkS" \u2014 expected one of: ${LAYERS}`],
    ['line end', broken((d) => delete d.shapes[0].end), 'shapes[0].end must be an object, got undefined'],
    ['width as text', broken((d) => (d.shapes[1].width = '0.12')), 'shapes[1].width must be a finite number, got "0.12"'],
    ['polyline points', broken((d) => (d.shapes[2].points = [{ x: 0, y: 0 }, null])), 'shapes[2].points[1] must be an object, got null'],
    ['polyline width', broken((d) => delete d.shapes[2].width), 'shapes[2].width must be a finite number, got undefined'],
    ['circle radius', broken((d) => (d.shapes[3].radius = 1e999)), 'shapes[3].radius must be a finite number, got null'],
    ['arc angle', broken((d) => delete d.shapes[4].angle), 'shapes[4].angle must be a finite number, got undefined'],
    ['polygon outline', broken((d) => delete d.shapes[5].outline), 'shapes[5].outline must be an array (required by the ovfp schema), got undefined'],
    ['polygon holes', broken((d) => (d.shapes[5].holes = null)), 'shapes[5].holes must be an array (required by the ovfp schema), got null'],
    ['polygon hole', broken((d) => (d.shapes[5].holes = [[], 'x'])), 'shapes[5].holes[1] must be an array (required by the ovfp schema), got "x"'],
    [
      'polygon hole point',
      broken((d) => (d.shapes[5].holes = [[], [{ x: 0, y: 0 }, { x: 0, y: 0 }, { x: null, y: 0 }]])),
      'shapes[5].holes[1][2].x must be a finite number, got null',
    ],
    ['text not an object', broken((d) => (d.texts = [null])), 'texts[0] must be an object, got null'],
    [
      'text role',
      broken((d) => (d.texts[0].role = 'Reference')),
      'texts[0].role has unknown text role "Reference" \u2014 expected one of: reference, value, user, doc',
    ],
    ['text text', broken((d) => (d.texts[0].text = ['a'])), 'texts[0].text must be a string, got ["a"]'],
    ['text at', broken((d) => (d.texts[0].at = 'here')), 'texts[0].at must be an object, got "here"'],
    ['text rotation', broken((d) => (d.texts[0].rotation = '90')), 'texts[0].rotation must be a finite number, got "90"'],
    ['text layer', broken((d) => delete d.texts[0].layer), `texts[0].layer has unknown layer undefined \u2014 expected one of: ${LAYERS}`],
    ['text size', broken((d) => (d.texts[0].size = null)), 'texts[0].size must be a finite number, got null'],
    ['text thickness', broken((d) => delete d.texts[0].thickness), 'texts[0].thickness must be a finite number, got undefined'],
    [
      'quotes and escapes in the value',
      broken((d) => (d.pads[0].type = 'a"b\n')),
      'pads[0].type has unknown pad type "a\\"b\\n" \u2014 expected one of: smd, thru_hole, np_thru_hole',
    ],
  ])('%s', (_name, doc, message) => {
    let error: unknown;
    try {
      validateOvfpDocument(doc);
    } catch (err) {
      error = err;
    }
    expect(error).toBeInstanceOf(OvfpInputError);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).name).toBe('OvfpInputError');
    expect((error as Error).message).toBe('ovfp: ' + message);
  });

  it('reports the first violation only', () => {
    const doc = broken((d) => {
      d.pads[0].size.w = 'x';
      d.pads[0].type = 'bad';
      d.shapes[0].width = null;
    });
    expect(() => validateOvfpDocument(doc)).toThrow(/^ovfp: pads\[0\]\.type has unknown pad type "bad"/);
  });

  it('reads numbers too large for a double as a non-finite value', () => {
    const doc = JSON.parse('{"name":"n","pads":[],"shapes":[],"texts":[{"role":"user","text":"","at":{"x":1e999,"y":0}}]}');
    expect(() => validateOvfpDocument(doc)).toThrow('ovfp: texts[0].at.x must be a finite number, got null');
  });

  describe('nesting', () => {
    /** A value `levels` arrays deep. */
    const nested = (levels: number): Json => JSON.parse('['.repeat(levels) + ']'.repeat(levels));
    const message = 'ovfp: document nests arrays and objects deeper than 64 levels';

    it.each<[string, (levels: number) => Json]>([
      ['an ignored key', (n) => broken((d) => (d.unknownKey = nested(n - 1)))],
      ['the name', (n) => ({ name: nested(n - 1), pads: [], shapes: [], texts: [] })],
      ['a pad number', (n) => broken((d) => (d.pads[0].number = nested(n - 3)))],
    ])('in %s: 64 levels are read, 65 and 10,000 refused before anything else', (_where, make) => {
      expect(() => validateOvfpDocument(make(64))).not.toThrow(message);
      expect(() => validateOvfpDocument(make(65))).toThrow(new OvfpInputError(message));
      expect(() => validateOvfpDocument(make(10000))).toThrow(new OvfpInputError(message));
    });
  });

  it('changes nothing', () => {
    const doc = base();
    const copy = structuredClone(doc);
    validateOvfpDocument(doc);
    expect(doc).toEqual(copy);
  });
});

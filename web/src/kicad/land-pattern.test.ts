import { describe, expect, it } from 'vitest';
import {
  arcFromSweep,
  footprintFormatFor,
  footprintPreviewText,
  landPatternToKicadMod,
  mergePadLayers,
  ovfpToKicadMod,
  ovfpToLandPattern,
  type LandGraphic,
} from './land-pattern';
import { OvfpInputError, type OvfpLayer } from './ovfp';

type Json = any; // documents are built freely here

const lines = (rows: Array<[number, string]>): string =>
  rows.map(([tabs, line]) => '\t'.repeat(tabs) + line).join('\n') + '\n';

const R0603: Json = {
  name: 'R_0603',
  description: 'Resistor 0603',
  pads: [-0.8, 0.8].map((x, i) => ({
    number: String(i + 1),
    type: 'smd',
    shape: 'roundrect',
    at: { x, y: 0 },
    size: { w: 0.9, h: 0.95 },
    roundrectRatio: 0.25,
    layers: ['copper.front', 'mask.front', 'paste.front'],
  })),
  shapes: [
    { kind: 'line', layer: 'silk.front', start: { x: -0.2, y: -0.6 }, end: { x: 0.2, y: -0.6 }, width: 0.12 },
    { kind: 'arc', layer: 'fab.front', start: { x: 1, y: 0 }, end: { x: 0, y: 1 }, angle: 90, width: 0.1 },
    { kind: 'rect', layer: 'courtyard.front', start: { x: -1.5, y: -0.75 }, end: { x: 1.5, y: 0.75 }, width: 0.05 },
  ],
  texts: [
    { role: 'user', text: 'TOP', at: { x: 0, y: 0 }, layer: 'fab.front', size: 0.4, thickness: 0.06 },
    { role: 'reference', text: 'REF**', at: { x: 0, y: -1.5 }, layer: 'silk.front', size: 1, thickness: 0.15 },
    { role: 'value', text: 'R_0603', at: { x: 0, y: 1.5 }, layer: 'fab.front', size: 1, thickness: 0.15 },
  ],
};

const effects = (tabs: number, size: string, thickness: string): Array<[number, string]> => [
  [tabs, '(effects'],
  [tabs + 1, '(font'],
  [tabs + 2, `(size ${size} ${size})`],
  [tabs + 2, `(thickness ${thickness})`],
  [tabs + 1, ')'],
  [tabs, ')'],
];
const strokeLines = (width: string): Array<[number, string]> => [
  [2, '(stroke'],
  [3, `(width ${width})`],
  [3, '(type solid)'],
  [2, ')'],
];

export const R0603_TEXT = lines([
  [0, '(footprint "R_0603"'],
  [1, '(version 20260206)'],
  [1, '(generator "orvanta-ipc-wizard")'],
  [1, '(generator_version "10.0")'],
  [1, '(layer "F.Cu")'],
  [1, '(descr "Resistor 0603")'],
  [1, '(property "Reference" "REF**"'],
  [2, '(at 0 -1.5 0)'],
  [2, '(layer "F.SilkS")'],
  ...effects(2, '1', '0.15'),
  [1, ')'],
  [1, '(property "Value" "R_0603"'],
  [2, '(at 0 1.5 0)'],
  [2, '(layer "F.Fab")'],
  ...effects(2, '1', '0.15'),
  [1, ')'],
  [1, '(attr smd)'],
  [1, '(fp_line'],
  [2, '(start -0.2 -0.6)'],
  [2, '(end 0.2 -0.6)'],
  ...strokeLines('0.12'),
  [2, '(layer "F.SilkS")'],
  [1, ')'],
  [1, '(fp_arc'],
  [2, '(start 1 0)'],
  [2, '(mid 0.707107 0.707107)'],
  [2, '(end 0 1)'],
  ...strokeLines('0.1'),
  [2, '(layer "F.Fab")'],
  [1, ')'],
  [1, '(fp_rect'],
  [2, '(start -1.5 -0.75)'],
  [2, '(end 1.5 0.75)'],
  ...strokeLines('0.05'),
  [2, '(fill no)'],
  [2, '(layer "F.CrtYd")'],
  [1, ')'],
  [1, '(fp_text user "TOP"'],
  [2, '(at 0 0 0)'],
  [2, '(layer "F.Fab")'],
  ...effects(2, '0.4', '0.06'),
  [1, ')'],
  [1, '(pad "1" smd roundrect'],
  [2, '(at -0.8 0)'],
  [2, '(size 0.9 0.95)'],
  [2, '(layers "F.Cu" "F.Mask" "F.Paste")'],
  [2, '(roundrect_rratio 0.25)'],
  [1, ')'],
  [1, '(pad "2" smd roundrect'],
  [2, '(at 0.8 0)'],
  [2, '(size 0.9 0.95)'],
  [2, '(layers "F.Cu" "F.Mask" "F.Paste")'],
  [2, '(roundrect_rratio 0.25)'],
  [1, ')'],
  [1, '(embedded_fonts no)'],
  [0, ')'],
]);

const doc = (over: Json = {}): Json => ({ name: 'T', pads: [], shapes: [], texts: [], ...over });

/** The lines of a footprint text that open an element at one tab. */
const elements = (text: string): string[] => text.split('\n').filter((l) => /^\t\(/.test(l)).map((l) => l.slice(1));

/** A pad's body lines (two tabs) joined, one string per pad. */
function padBodies(text: string): string[] {
  const out: string[] = [];
  let cur: string[] | null = null;
  for (const l of text.split('\n')) {
    if (l.startsWith('\t(pad ')) cur = [l.trim()];
    else if (cur && l === '\t)') {
      out.push(cur.join(' '));
      cur = null;
    } else if (cur) cur.push(l.trim());
  }
  return out;
}

const pad = (over: Json = {}): Json => ({
  number: '1',
  type: 'thru_hole',
  shape: 'circle',
  at: { x: 0, y: 0 },
  size: { w: 1.7, h: 1.7 },
  layers: ['copper.all'],
  ...over,
});

describe('landPatternToKicadMod', () => {
  it('writes the 0603 example byte for byte, and the same text every time', () => {
    expect(ovfpToKicadMod(R0603)).toBe(R0603_TEXT);
    expect(ovfpToKicadMod(structuredClone(R0603))).toBe(R0603_TEXT);
  });

  it('writes a through-hole pad', () => {
    const text = ovfpToKicadMod(
      doc({
        pads: [pad({ drill: { shape: 'circle', w: 1, h: 1 }, layers: ['copper.all', 'mask.front', 'mask.back'] })],
      }),
    );
    const start = text.indexOf('\t(pad ');
    expect(text.slice(start, text.indexOf('\t(embedded_fonts'))).toBe(
      lines([
        [1, '(pad "1" thru_hole circle'],
        [2, '(at 0 0)'],
        [2, '(size 1.7 1.7)'],
        [2, '(drill 1)'],
        [2, '(layers "*.Cu" "*.Mask")'],
        [1, ')'],
      ]),
    );
  });

  it.each<[OvfpLayer[], string[]]>([
    [['copper.front', 'copper.back', 'mask.front', 'mask.back'], ['F.Cu', 'B.Cu', '*.Mask']],
    [['mask.back', 'copper.all', 'mask.front'], ['*.Mask', '*.Cu']],
    [['copper.front', 'copper.front'], ['F.Cu']],
    [['paste.front'], ['F.Paste']],
    [['paste.back', 'mask.front', 'paste.front', 'paste.back'], ['*.Paste', 'F.Mask']],
    [['silk.front', 'silk.back', 'fab.front', 'fab.back', 'courtyard.front', 'courtyard.back', 'edge'], ['F.SilkS', 'B.SilkS', 'F.Fab', 'B.Fab', 'F.CrtYd', 'B.CrtYd', 'Edge.Cuts']],
    [[], []],
  ])('pad layers %j become %j', (layers, kicad) => {
    expect(mergePadLayers(layers)).toEqual(kicad);
    const text = ovfpToKicadMod(doc({ pads: [pad({ layers })] }));
    expect(text).toContain(`\t\t(layers${kicad.map((l) => ` "${l}"`).join('')})\n`);
  });

  it.each<[Json, string[]]>([
    [{ shape: 'oblong', w: 1, h: 2 }, ['(drill oval 1 2)']],
    [{ shape: 'oblong', w: 1, h: 1 }, ['(drill oval 1)']],
    [{ shape: 'circle', w: 1, h: 2 }, ['(drill 1)']],
    [{ shape: 'circle', w: 1, h: 1, offset: { x: 0, y: 0 } }, ['(drill 1)']],
    [{ shape: 'circle', w: 1, h: 1, offset: { x: 0.1, y: 0 } }, ['(drill 1', '\t(offset 0.1 0)', ')']],
    [{ shape: 'oblong', w: 0.8, h: 1.6, offset: { x: 0, y: -0.25 } }, ['(drill oval 0.8 1.6', '\t(offset 0 -0.25)', ')']],
  ])('drill %j is written %j', (drill, written) => {
    const text = ovfpToKicadMod(doc({ pads: [pad({ drill })] }));
    expect(text).toContain('\t\t(size 1.7 1.7)\n' + written.map((l) => `\t\t${l}\n`).join('') + '\t\t(layers "*.Cu")\n');
  });

  it('writes a pad rotation only when it is not 0, and a ratio only on rounded rectangles', () => {
    const text = ovfpToKicadMod(
      doc({
        pads: [
          pad({ rotation: 0, roundrectRatio: 0.2 }),
          pad({ number: '2', rotation: 90, shape: 'roundrect', roundrectRatio: 0.2 }),
          pad({ number: '3', shape: 'roundrect' }),
        ],
      }),
    );
    expect(padBodies(text)).toEqual([
      '(pad "1" thru_hole circle (at 0 0) (size 1.7 1.7) (layers "*.Cu")',
      '(pad "2" thru_hole roundrect (at 0 0 90) (size 1.7 1.7) (layers "*.Cu") (roundrect_rratio 0.2)',
      '(pad "3" thru_hole roundrect (at 0 0) (size 1.7 1.7) (layers "*.Cu")',
    ]);
  });

  it('writes a custom pad with its outline as a primitive', () => {
    const polygon = [{ x: -0.5, y: -0.5 }, { x: 0.5, y: -0.5 }, { x: 0, y: 0.5 }];
    const text = ovfpToKicadMod(doc({ pads: [pad({ type: 'smd', shape: 'custom', size: { w: 0.2, h: 0.2 }, layers: ['copper.front'], polygon })] }));
    const start = text.indexOf('\t(pad ');
    expect(text.slice(start, text.indexOf('\t(embedded_fonts'))).toBe(
      lines([
        [1, '(pad "1" smd custom'],
        [2, '(at 0 0)'],
        [2, '(size 0.2 0.2)'],
        [2, '(layers "F.Cu")'],
        [2, '(options'],
        [3, '(clearance outline)'],
        [3, '(anchor rect)'],
        [2, ')'],
        [2, '(primitives'],
        [3, '(gr_poly'],
        [4, '(pts'],
        [5, '(xy -0.5 -0.5) (xy 0.5 -0.5) (xy 0 0.5)'],
        [4, ')'],
        [4, '(width 0)'],
        [4, '(fill yes)'],
        [3, ')'],
        [2, ')'],
        [1, ')'],
      ]),
    );
  });

  it('orders properties, attribute, graphics, user texts and pads; drops what is on doc', () => {
    const text = ovfpToKicadMod(
      doc({
        name: 'My FP / 2',
        tags: 'a b',
        attributes: { throughHole: 1, smd: 0 },
        pads: [pad()],
        shapes: [
          { kind: 'circle', layer: 'doc', center: { x: 0, y: 0 }, radius: 1, width: 0.1 },
          { kind: 'circle', layer: 'fab.front', center: { x: 1, y: 2 }, radius: 0.5, width: 0.1, fill: true },
          { kind: 'line', layer: 'edge', start: { x: 0, y: 0 }, end: { x: 1, y: 0 }, width: 0.05 },
        ],
        texts: [
          { role: 'user', text: '${REFERENCE}', at: { x: 0, y: 0 }, rotation: 90, layer: 'fab.front', size: 1, thickness: 0.1 },
          { role: 'reference', text: 'A', at: { x: 0, y: 1 }, layer: 'silk.front', size: 1, thickness: 0.1 },
          { role: 'doc', text: 'gone', at: { x: 0, y: 0 }, layer: 'fab.front', size: 1, thickness: 0.1 },
          { role: 'value', text: 'gone too', at: { x: 0, y: 0 }, layer: 'doc', size: 1, thickness: 0.1 },
          { role: 'reference', text: 'B', at: { x: 0, y: 2 }, rotation: -45, layer: 'silk.back', size: 1, thickness: 0.1 },
        ],
      }),
    );
    expect(text.startsWith('(footprint "My FP / 2"\n')).toBe(true);
    expect(text).not.toContain('gone');
    expect(elements(text)).toEqual([
      '(version 20260206)',
      '(generator "orvanta-ipc-wizard")',
      '(generator_version "10.0")',
      '(layer "F.Cu")',
      '(tags "a b")',
      '(property "Reference" "A"',
      '(property "Reference" "B"',
      '(attr through_hole)',
      '(fp_circle',
      '(fp_line',
      '(fp_text user "${REFERENCE}"',
      '(pad "1" thru_hole circle',
      '(embedded_fonts no)',
    ]);
    expect(text).toContain('\t\t(at 0 2 315)\n\t\t(layer "B.SilkS")\n');
    expect(text).toContain('\t\t(at 0 0 90)\n\t\t(layer "F.Fab")\n');
    expect(text).toContain('(center 1 2)\n\t\t(end 1.5 2)\n');
    expect(text).toContain('\t\t(fill yes)\n\t\t(layer "F.Fab")\n');
    expect(text).toContain('\t\t(layer "Edge.Cuts")\n');
  });

  it.each<[Json, 'smd' | 'through_hole']>([
    [undefined, 'smd'],
    [{ throughHole: true }, 'through_hole'],
    [{ throughHole: true, smd: true }, 'smd'],
    [{ throughHole: 'yes', smd: '' }, 'through_hole'],
    [{ throughHole: 0 }, 'smd'],
    [null, 'smd'],
  ])('attributes %j give (attr %s)', (attributes, attr) => {
    const d = attributes === undefined ? doc() : doc({ attributes });
    expect(ovfpToLandPattern(d).attr).toBe(attr);
    expect(ovfpToKicadMod(d)).toContain(`\t(attr ${attr})\n`);
  });

  it('writes an empty document with an empty name', () => {
    expect(ovfpToKicadMod(doc({ name: '' }))).toBe(
      lines([
        [0, '(footprint ""'],
        [1, '(version 20260206)'],
        [1, '(generator "orvanta-ipc-wizard")'],
        [1, '(generator_version "10.0")'],
        [1, '(layer "F.Cu")'],
        [1, '(attr smd)'],
        [1, '(embedded_fonts no)'],
        [0, ')'],
      ]),
    );
  });

  it('escapes texts and names as quoted strings', () => {
    const text = ovfpToKicadMod(
      doc({
        name: 'a"b',
        description: 'two\nlines',
        texts: [{ role: 'user', text: 'C:\\x', at: { x: 0, y: 0 }, layer: 'silk.front', size: 1, thickness: 0.1 }],
      }),
    );
    expect(text).toContain('(footprint "a\\"b"\n');
    expect(text).toContain('\t(descr "two\\nlines")\n');
    expect(text).toContain('\t(fp_text user "C:\\\\x"\n');
  });
});

describe('the footprint format of the target KiCad', () => {
  it.each<[string | null | undefined, number, string]>([
    [undefined, 20260206, '10.0'],
    [null, 20260206, '10.0'],
    ['10.0', 20260206, '10.0'],
    ['10', 20260206, '10.0'],
    ['11.0', 20260206, '10.0'],
    ['9.0', 20241229, '9.0'],
    ['9.99', 20241229, '9.0'],
    ['9.0.1', 20241229, '9.0'],
    ['8.0', 20241229, '9.0'],
    ['1.0', 20241229, '9.0'],
    ['', 20241229, '9.0'],
    ['nightly', 20241229, '9.0'],
  ])('KiCad %j gets (version %i) and generator version %s', (kicad, version, generatorVersion) => {
    expect(footprintFormatFor(kicad)).toEqual({ version, generatorVersion });
    const text = ovfpToKicadMod(R0603, kicad);
    expect(elements(text).slice(0, 3)).toEqual([
      `(version ${version})`,
      '(generator "orvanta-ipc-wizard")',
      `(generator_version "${generatorVersion}")`,
    ]);
  });

  it('changes only the two version lines for KiCad 9', () => {
    const k9 = ovfpToKicadMod(R0603, '9.0');
    expect(k9).toBe(
      R0603_TEXT.replace('\t(version 20260206)\n', '\t(version 20241229)\n').replace(
        '\t(generator_version "10.0")\n',
        '\t(generator_version "9.0")\n',
      ),
    );
    expect(landPatternToKicadMod(ovfpToLandPattern(R0603), '9.0')).toBe(k9);
    expect(landPatternToKicadMod(ovfpToLandPattern(R0603))).toBe(R0603_TEXT);
  });
});

describe('rotations', () => {
  const text = (rotation: number): Json => ({
    role: 'user', text: 'T', at: { x: 0, y: 0 }, rotation, layer: 'fab.front', size: 1, thickness: 0.1,
  });
  const written = (rotation: number) => {
    const mod = ovfpToKicadMod(doc({ pads: [pad({ rotation })], texts: [text(rotation)] }));
    return [/\t\t\(at 0 0(?: (\S+))?\)\n\t\t\(size/.exec(mod)?.[1] ?? '', /\(fp_text user "T"\n\t\t\(at 0 0 (\S+)\)/.exec(mod)?.[1]];
  };

  // KiCad brings an angle within one turn a turn at a time: 1e20 never ends.
  it.each<[number, string]>([
    [1e20, '280'],
    [-1e20, '80'],
    [1e12, '280'],
    [725, '5'],
    [-90, '270'],
    [360, '0'],
    [-720, '0'],
    [359.5, '359.5'],
    [-1e-13, '0'],
    [12.345678, '12.345678'],
  ])('a pad and a text turned by %d degrees are written at %s', (rotation, angle) => {
    // A pad at 0 degrees carries no angle; a text always does.
    expect(written(rotation)).toEqual([angle === '0' ? '' : angle, angle]);
  });

  it('writes a land pattern\'s own rotations within one turn, and refuses one that is not finite', () => {
    const lp = ovfpToLandPattern(doc({ pads: [pad()], texts: [text(0)] }));
    lp.pads[0]!.rotation = -1e20;
    lp.texts[0]!.rotation = 360e4 + 45;
    const mod = landPatternToKicadMod(lp);
    expect(mod).toContain('(pad "1" thru_hole circle\n\t\t(at 0 0 80)\n');
    expect(mod).toContain('(fp_text user "T"\n\t\t(at 0 0 45)\n');
    lp.texts[0]!.rotation = NaN;
    expect(() => landPatternToKicadMod(lp)).toThrow('rotation NaN is not a finite number');
  });
});

describe('texts on back layers', () => {
  const text = (role: string, layer: string): Json => ({
    role, text: role, at: { x: 0, y: 0 }, layer, size: 1, thickness: 0.15,
  });

  it('are written mirrored, as KiCad writes them; front ones are not', () => {
    const mod = ovfpToKicadMod(
      doc({
        texts: [
          text('reference', 'silk.back'), text('value', 'fab.back'), text('user', 'courtyard.back'),
          text('user', 'silk.front'), text('user', 'copper.all'),
        ],
      }),
    );
    const mirrored = (layer: string) =>
      `\t\t(layer "${layer}")\n\t\t(effects\n\t\t\t(font\n\t\t\t\t(size 1 1)\n\t\t\t\t(thickness 0.15)\n\t\t\t)\n` +
      '\t\t\t(justify mirror)\n\t\t)\n\t)\n';
    for (const layer of ['B.SilkS', 'B.Fab', 'B.CrtYd', 'B.Cu']) expect(mod).toContain(mirrored(layer));
    expect(mod.match(/\(justify mirror\)/g)).toHaveLength(4);
    expect(mod).toContain('\t\t(layer "F.SilkS")\n\t\t(effects\n\t\t\t(font\n\t\t\t\t(size 1 1)\n\t\t\t\t(thickness 0.15)\n\t\t\t)\n\t\t)\n');
  });
});

describe('coordinates and sizes KiCad cannot hold', () => {
  const range = '\u00b12000 mm (what KiCad holds)';
  const line = (end: number): Json => ({ kind: 'line', layer: 'silk.front', start: { x: 0, y: 0 }, end: { x: end, y: 0 }, width: 0.12 });
  const label = (over: Json = {}): Json => ({ role: 'user', text: 'L', at: { x: 0, y: 0 }, layer: 'fab.front', size: 1, thickness: 0.15, ...over });

  it.each<[string, Json, string]>([
    ['a line end', doc({ shapes: [line(1e10)] }), 'shapes[0].end.x must lie within RANGE, got 10000000000'],
    ['a pad centre', doc({ pads: [pad({ at: { x: 0, y: -2000.001 } })] }), 'pads[0].at.y must lie within RANGE, got -2000.001'],
    ['a pad size', doc({ pads: [pad({ size: { w: 1, h: 3000 } })] }), 'pads[0].size.h must lie within RANGE, got 3000'],
    ['a drill', doc({ pads: [pad({ drill: { shape: 'circle', w: 1e10, h: 1 } })] }), 'pads[0].drill.w must lie within RANGE, got 10000000000'],
    ['a drill offset', doc({ pads: [pad({ drill: { shape: 'circle', w: 1, h: 1, offset: { x: 0, y: 1e300 } } })] }),
      'pads[0].drill.offset.y must lie within RANGE, got 1e+300'],
    ['a custom pad outline', doc({ pads: [pad({ shape: 'custom', polygon: [{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 0, y: 5000 }] })] }),
      'pads[0].polygon[2].y must lie within RANGE, got 5000'],
    ['a polyline point', doc({ shapes: [{ kind: 'polyline', layer: 'edge', points: [{ x: 0, y: 0 }, { x: -2001, y: 0 }], width: 0.1 }] }),
      'shapes[0].points[1].x must lie within RANGE, got -2001'],
    ['a stroke width', doc({ shapes: [{ ...line(1), width: 2500 }] }), 'shapes[0].width must lie within RANGE, got 2500'],
    ['a circle reaching past the bound', doc({ shapes: [{ kind: 'circle', layer: 'fab.front', center: { x: 1999, y: 0 }, radius: 2, width: 0.1 }] }),
      'shapes[0].center.x + radius must lie within RANGE, got 2001'],
    ['a polygon point', doc({ shapes: [{ kind: 'polygon', layer: 'copper.front', outline: [{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 0, y: 1e10 }] }] }),
      'shapes[0].outline[2].y must lie within RANGE, got 10000000000'],
    ['a text anchor', doc({ texts: [label({ at: { x: 1e10, y: 0 } })] }), 'texts[0].at.x must lie within RANGE, got 10000000000'],
    ['a text size', doc({ texts: [label({ size: 4000 })] }), 'texts[0].size must lie within RANGE, got 4000'],
    ['an arc through a far point', doc({ shapes: [{ kind: 'arc', layer: 'fab.front', start: { x: 0, y: 0 }, end: { x: 1, y: 0 }, angle: 359.99, width: 0.1 }] }),
      'shapes[0].angle takes the arc through y = -11459.155895, beyond RANGE'],
  ])('%s beyond what KiCad holds is refused naming it, before anything is written', (_what, d, message) => {
    const error = new OvfpInputError(`ovfp: ${message.replace('RANGE', range)}`);
    expect(() => ovfpToKicadMod(d)).toThrow(error);
    expect(footprintPreviewText(JSON.stringify(d))).toEqual({ text: null, error: `Could not render footprint: ${error.message}` });
  });

  it('writes a coordinate of 2000 mm as before, and leaves out of the check what the text leaves out', () => {
    const far = { x: 1e10, y: 0 };
    const mod = ovfpToKicadMod(
      doc({
        pads: [pad({ at: { x: -2000, y: 2000 }, polygon: [far, far, far] })],
        shapes: [line(2000), { ...line(1e10), layer: 'doc' }, { kind: 'polygon', layer: 'edge', outline: [{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 0, y: 1 }], holes: [] }],
        texts: [label({ role: 'doc', at: far }), label({ layer: 'doc', at: far })],
      }),
    );
    expect(mod).toContain('\t\t(end 2000 0)\n');
    expect(mod).toContain('(pad "1" thru_hole circle\n\t\t(at -2000 2000)\n');
    expect(mod).not.toContain('1e+10');
  });
});

describe('copper.all on graphics and texts', () => {
  const text = (role: string, t: string): Json => ({
    role, text: t, at: { x: 0, y: 1 }, layer: 'copper.all', size: 1, thickness: 0.15,
  });

  it('writes each graphic and text once on F.Cu and once on B.Cu, pads on *.Cu', () => {
    const lp = ovfpToLandPattern(
      doc({
        pads: [pad()],
        shapes: [
          { kind: 'line', layer: 'copper.all', start: { x: 0, y: 0 }, end: { x: 1, y: 0 }, width: 0.2 },
          { kind: 'polygon', layer: 'copper.all', outline: [{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 0, y: 1 }] },
          { kind: 'polyline', layer: 'copper.all', points: [{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 1, y: 1 }], width: 0.1 },
        ],
        texts: [text('user', 'CU'), text('reference', 'REF**'), text('value', 'V')],
      }),
    );
    expect(lp.graphics.map((g) => `${g.kind} ${g.layer}`)).toEqual([
      'line F.Cu', 'line B.Cu', 'poly F.Cu', 'poly B.Cu', 'line F.Cu', 'line F.Cu', 'line B.Cu', 'line B.Cu',
    ]);
    // One Reference and one Value property: the copies are user texts showing the field.
    expect(lp.texts.map((t) => `${t.role} ${t.text} ${t.layer}`)).toEqual([
      'user CU F.Cu', 'user CU B.Cu',
      'reference REF** F.Cu', 'user ${REFERENCE} B.Cu',
      'value V F.Cu', 'user ${VALUE} B.Cu',
    ]);
    expect(lp.pads[0]!.layers).toEqual(['*.Cu']);
    const mod = landPatternToKicadMod(lp);
    expect(mod.match(/\(layer "\*\.Cu"\)/g)).toBeNull();
    expect(mod).toContain('(layers "*.Cu")');
  });
});

describe('polylines and polygons', () => {
  const tri = [{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 1, y: 1 }];
  const lineCount = (shape: Json): number =>
    ovfpToLandPattern(doc({ shapes: [{ kind: 'polyline', layer: 'silk.front', width: 0.1, ...shape }] })).graphics.length;

  it.each<[string, Json, number]>([
    ['closed, three distinct points', { points: tri, closed: true }, 3],
    ['open, three points', { points: tri }, 2],
    ['closed with a falsy flag', { points: tri, closed: 0 }, 2],
    ['closed, last point equals first', { points: [...tri, { x: 0, y: 0 }], closed: 'yes' }, 3],
    ['closed, two points', { points: tri.slice(0, 2), closed: true }, 1],
    ['one point', { points: tri.slice(0, 1), closed: true }, 0],
    ['no point', { points: [], closed: true }, 0],
  ])('%s', (_name, shape, count) => {
    expect(lineCount(shape)).toBe(count);
  });

  it('closes from the last point back to the first', () => {
    const g = ovfpToLandPattern(doc({ shapes: [{ kind: 'polyline', layer: 'fab.front', width: 0.1, points: tri, closed: true }] })).graphics;
    expect(g[2]).toEqual({ kind: 'line', layer: 'F.Fab', start: { x: 1, y: 1 }, end: { x: 0, y: 0 }, width: 0.1 });
  });

  it('writes a polygon filled with width 0, ignoring its own width and fill', () => {
    const text = ovfpToKicadMod(
      doc({ shapes: [{ kind: 'polygon', layer: 'silk.front', outline: tri, holes: [], width: 0.3, fill: false }] }),
    );
    expect(text).toContain(
      lines([
        [1, '(fp_poly'],
        [2, '(pts'],
        [3, '(xy 0 0) (xy 1 0) (xy 1 1)'],
        [2, ')'],
        ...strokeLines('0'),
        [2, '(fill yes)'],
        [2, '(layer "F.SilkS")'],
        [1, ')'],
      ]),
    );
  });

  it('refuses a polygon with holes', () => {
    const d = doc({ shapes: [{ kind: 'polygon', layer: 'silk.front', outline: tri, holes: [tri] }] });
    expect(() => ovfpToLandPattern(d)).toThrow(
      new OvfpInputError('ovfpToLandPattern: polygon holes are not representable as fp_poly'),
    );
    expect(() => ovfpToLandPattern(d)).toThrow(OvfpInputError);
  });
});

describe('arcs', () => {
  const arc = (start: [number, number], end: [number, number], angle: number): LandGraphic =>
    arcFromSweep({ x: start[0], y: start[1] }, { x: end[0], y: end[1] }, angle, 'F.Fab', 0.1);

  it.each<[string, [number, number], [number, number], number, [number, number]]>([
    ['90', [1, 0], [0, 1], 90, [0.707107, 0.707107]],
    ['-90', [1, 0], [0, 1], -90, [0.292893, 0.292893]],
    ['180', [-1, 0], [1, 0], 180, [0, -1]],
    ['-180', [-1, 0], [1, 0], -180, [0, 1]],
    ['270', [1, 0], [0, 1], 270, [1.707107, 1.707107]],
    // a tiny chord swept almost all the way round: a circle of radius 57.3
    ['359.999', [1, 0], [1, 0.001], 359.999, [115.591559, 0.0005]],
  ])('%s degrees', (_name, s, e, angle, mid) => {
    const g = arc(s, e, angle);
    expect(g.kind).toBe('arc');
    if (g.kind !== 'arc') return;
    expect([g.mid.x, g.mid.y]).toEqual(mid);
    expect(Object.is(g.mid.x, -0) || Object.is(g.mid.y, -0)).toBe(false);
    expect(g.start).toEqual({ x: s[0], y: s[1] });
    expect(g.end).toEqual({ x: e[0], y: e[1] });
  });

  it.each([
    ['nearly 0 degrees', 0.0000005],
    ['0 degrees', 0],
    ['nearly -0 degrees', -0.0000009],
  ])('%s becomes a line', (_name, angle) => {
    expect(arc([1, 0], [0, 1], angle)).toEqual({
      kind: 'line',
      layer: 'F.Fab',
      start: { x: 1, y: 0 },
      end: { x: 0, y: 1 },
      width: 0.1,
    });
  });

  it('writes a zero-length line when start and end coincide', () => {
    expect(arc([2, 3], [2, 3], 90)).toEqual({ kind: 'line', layer: 'F.Fab', start: { x: 2, y: 3 }, end: { x: 2, y: 3 }, width: 0.1 });
  });

  it.each([
    [360, '360'],
    [-360, '-360'],
    [359.9999995, '359.9999995'],
    [720.5, '720.5'],
  ])('refuses a full turn of %d degrees', (angle, shown) => {
    const d = doc({ shapes: [{ kind: 'arc', layer: 'fab.front', start: { x: 0, y: 0 }, end: { x: 1, y: 0 }, angle, width: 0.1 }] });
    expect(() => ovfpToKicadMod(d)).toThrow(
      new OvfpInputError(
        `ovfp: arc sweep angle ${shown} spans a full turn or more \u2014 full circles must be circle shapes, not arcs`,
      ),
    );
  });

  it('drops an arc on the doc layer before looking at its sweep', () => {
    const d = doc({ shapes: [{ kind: 'arc', layer: 'doc', start: { x: 0, y: 0 }, end: { x: 1, y: 0 }, angle: 360, width: 0.1 }] });
    expect(ovfpToLandPattern(d).graphics).toEqual([]);
  });
});

describe('footprintPreviewText', () => {
  it('answers the text, or the error for bad JSON and bad documents', () => {
    expect(footprintPreviewText(JSON.stringify(R0603))).toEqual({ text: R0603_TEXT, error: null });
    const bad = footprintPreviewText('{');
    expect(bad.text).toBeNull();
    expect(bad.error).toMatch(/^Could not render footprint: .*JSON/);
    expect(footprintPreviewText('{"name":"x","pads":[]}')).toEqual({
      text: null,
      error: 'Could not render footprint: ovfp: doc "shapes" must be an array (required by the ovfp schema), got undefined',
    });
  });

  it('leaves the land pattern writer usable on its own', () => {
    expect(landPatternToKicadMod(ovfpToLandPattern(R0603))).toBe(R0603_TEXT);
  });
});

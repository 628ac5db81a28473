import { describe, expect, it } from 'vitest';
import { normalize } from './normalize';
import { SexprWriter } from './sexpr-writer';

const lines = (rows: Array<[number, string]>): string =>
  rows.map(([tabs, line]) => '\t'.repeat(tabs) + line).join('\n') + '\n';

describe('normalize', () => {
  it('lays out the polygon example', () => {
    const w = new SexprWriter().open('fp_poly').open('pts');
    for (const [x, y] of [[0, 0], [1, 0], [1, 1]] as const) w.open('xy').number(x).number(y).close();
    w.close()
      .open('stroke').numberPair('width', 0).open('type').atom('solid').close().close()
      .boolPair('fill', true)
      .stringPair('layer', 'F.Cu')
      .close();
    const expected = lines([
      [0, '(fp_poly'],
      [1, '(pts'],
      [2, '(xy 0 0) (xy 1 0) (xy 1 1)'],
      [1, ')'],
      [1, '(stroke'],
      [2, '(width 0)'],
      [2, '(type solid)'],
      [1, ')'],
      [1, '(fill yes)'],
      [1, '(layer "F.Cu")'],
      [0, ')'],
    ]);
    expect(normalize(w.text())).toBe(expected);
    // The same text with line breaks already in it gives the same layout.
    expect(normalize(expected)).toBe(expected);
  });

  it('continues a run of points on a new line once it passes column 99', () => {
    const xy = '(xy 100.125 200.125)';
    const src = `(fp_poly (pts ${Array(8).fill(xy).join(' ')}))`;
    expect(normalize(src)).toBe(
      lines([
        [0, '(fp_poly'],
        [1, '(pts'],
        [2, Array(5).fill(xy).join(' ')],
        [2, Array(3).fill(xy).join(' ')],
        [1, ')'],
        [0, ')'],
      ]),
    );
  });

  it('never breaks inside a point list', () => {
    const long = Array(30).fill('1.5').join(' ');
    expect(normalize(`(pts (xy ${long}))`)).toBe(`(pts\n\t(xy ${long})\n)\n`);
  });

  it('wraps at the first separating space at or after column 72', () => {
    const s = '"L01234567"';
    const src = `(pad "1" (layers ${Array(7).fill(s).join(' ')}))`;
    expect(normalize(src)).toBe(
      lines([
        [0, '(pad "1"'],
        [1, `(layers ${Array(6).fill(s).join(' ')}`],
        [2, s],
        [1, ')'],
        [0, ')'],
      ]),
    );
  });

  it('passes quoted strings through unchanged', () => {
    const src = '(property "a  \\"(b)\\" c" "x\\\\"   (at 1 2))';
    expect(normalize(src)).toBe('(property "a  \\"(b)\\" c" "x\\\\"\n\t(at 1 2)\n)\n');
  });

  it('keeps atoms after an inner list on its line, and the close with them', () => {
    expect(normalize('(a (b 1) c d)')).toBe('(a\n\t(b 1) c d)\n');
  });

  it.each([
    ['', '\n'],
    ['   ', '\n'],
    [' \n (a 1)\n(b   2) ', '(a 1)\n(b 2)\n'],
    ['(a\t\r\n1 )', '(a 1)\n'],
  ])('%j', (src, out) => {
    expect(normalize(src)).toBe(out);
  });

  it('counts characters outside the BMP as two columns', () => {
    // 68 columns of astral characters push the next separator past 72.
    const wide = '"' + '\u{1F600}'.repeat(34) + '"';
    expect(normalize(`(t ${wide} x y)`)).toBe(`(t ${wide}\n\tx y\n)\n`);
  });
});

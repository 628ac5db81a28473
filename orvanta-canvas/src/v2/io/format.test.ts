import { describe, expect, it } from 'vitest';
import { formatDouble, quoteString } from './format';

describe('formatDouble', () => {
  it.each([
    [0, '0'],
    [-0, '0'],
    [100, '100'],
    [1.27, '1.27'],
    [-2.54, '-2.54'],
    [123456.789, '123456.789'],
    [0.0001, '0.0001'],
    [0.00010000001, '0.00010000001'],
    [0.00005, '0.00005'],
    [-0.0000125, '-0.0000125'],
    [2 ** -17, '0.0000076293945313'],
    [1.5e-17, '0'],
    [-1.5e-17, '-0'],
    [9999999999, '9999999999'],
    [1e10, '1e+10'],
    [2.5e10, '2.5e+10'],
    [1.5e21, '1.5e+21'],
    // %.10g rounding: binary noise disappears, an exact tie goes away from zero
    [0.1 + 0.2, '0.3'],
    [12.700000000000001, '12.7'],
    [12345678905, '1.234567891e+10'],
    [-12345678905, '-1.234567891e+10'],
    [0.707107, '0.707107'],
  ])('%s -> %s', (value, text) => {
    expect(formatDouble(value)).toBe(text);
  });
});

describe('quoteString', () => {
  it.each([
    ['', '""'],
    ['F.Cu', '"F.Cu"'],
    ['a\tb', '"a\tb"'],
    ['line\nnext', '"line\\nnext"'],
    ['cr\rhere', '"cr\\rhere"'],
    ['back\\slash', '"back\\\\slash"'],
    ['say "hi"', '"say \\"hi\\""'],
    ['(x) \u0001 \u00b5', '"(x) \u0001 \u00b5"'],
  ])('%j', (value, quoted) => {
    expect(quoteString(value)).toBe(quoted);
  });
});

import { describe, expect, it } from 'vitest';
import { SexprWriter } from './sexpr-writer';

describe('SexprWriter', () => {
  it('joins tokens with single spaces and chains every operation', () => {
    const text = new SexprWriter()
      .open('footprint')
      .string('R_0603')
      .integerPair('version', 20260206)
      .stringPair('layer', 'F.Cu')
      .open('at')
      .number(-0)
      .number(1.27)
      .close()
      .boolPair('locked', true)
      .boolPair('hide', false)
      .uuid('0000-11')
      .openAnonymous()
      .atom('*.Cu')
      .close()
      .open('0')
      .integer(-0)
      .close()
      .close()
      .text();
    expect(text).toBe(
      '(footprint "R_0603" (version 20260206 ) (layer "F.Cu" ) (at 0 1.27 ) (locked yes ) (hide no ) ' +
        '(uuid "0000-11" ) ( *.Cu ) (0 0 ) )',
    );
  });

  it('writes large integers in plain decimal', () => {
    expect(new SexprWriter().integer(1e21).integer(-7).text()).toBe('1000000000000000000000 -7');
  });

  it('returns the empty text when nothing was emitted', () => {
    expect(new SexprWriter().text()).toBe('');
  });

  const tenTokens = (w: SexprWriter): SexprWriter => {
    w.open('a');
    for (let i = 1; i <= 9; i++) w.integer(i);
    return w;
  };

  it.each<[string, (w: SexprWriter) => unknown, string]>([
    ['close at depth 0', (w) => w.close(), 'SexprWriter.close() without a matching open()'],
    [
      'close at depth 0 after tokens',
      (w) => w.open('a').close().close(),
      'SexprWriter.close() without a matching open()',
    ],
    ['NaN', (w) => w.number(NaN), 'SexprWriter.number(): not a finite number: NaN (near \u2026)'],
    [
      'Infinity',
      (w) => w.open('at').number(1).number(Infinity),
      'SexprWriter.number(): not a finite number: Infinity (near \u2026(at 1)',
    ],
    [
      '-Infinity in a pair',
      (w) => w.open('xy').numberPair('x', -Infinity),
      'SexprWriter.number(): not a finite number: -Infinity (near \u2026(xy)',
    ],
    ['integer 2.5', (w) => w.integer(2.5), 'SexprWriter.integer(): not an integer: 2.5 (near \u2026)'],
    [
      'integer pair NaN',
      (w) => w.atom('k').integerPair('version', NaN),
      'SexprWriter.integer(): not an integer: NaN (near \u2026k)',
    ],
    [
      'unclosed lists',
      (w) => w.open('a').open('b').string('x').text(),
      'SexprWriter.text(): 2 unclosed list(s) (near \u2026(a (b "x")',
    ],
    [
      'atom with a space',
      (w) => w.open('a').open('b c'),
      'SexprWriter: invalid atom token "b c" (near \u2026(a)',
    ],
    ['empty atom', (w) => w.atom(''), 'SexprWriter: invalid atom token "" (near \u2026)'],
    ['atom with a parenthesis', (w) => w.atom('a)'), 'SexprWriter: invalid atom token "a)" (near \u2026)'],
    ['atom with a quote', (w) => w.atom('a"b'), 'SexprWriter: invalid atom token "a\\"b" (near \u2026)'],
    ['atom with a line feed', (w) => w.atom('a\nb'), 'SexprWriter: invalid atom token "a\\nb" (near \u2026)'],
    ['atom with a no-break space', (w) => w.atom('a\u00a0b'), 'SexprWriter: invalid atom token "a\u00a0b" (near \u2026)'],
    ['atom with a BOM', (w) => w.atom('\ufeffa'), 'SexprWriter: invalid atom token "\ufeffa" (near \u2026)'],
    ['atom with U+2028', (w) => w.atom('a\u2028'), 'SexprWriter: invalid atom token "a\u2028" (near \u2026)'],
    [
      'context holds the last eight tokens only',
      (w) => tenTokens(w).number(NaN),
      'SexprWriter.number(): not a finite number: NaN (near \u20262 3 4 5 6 7 8 9)',
    ],
    [
      'bad pair name',
      (w) => w.stringPair('two words', 'v'),
      'SexprWriter: invalid atom token "two words" (near \u2026)',
    ],
  ])('%s', (_name, act, message) => {
    const w = new SexprWriter();
    expect(() => act(w)).toThrowError(new Error(message));
  });

  it('emits nothing from a failing call', () => {
    const w = new SexprWriter().open('at').number(1);
    expect(() => w.number(NaN)).toThrow();
    expect(() => w.numberPair('x', NaN)).toThrow();
    expect(() => w.integerPair('x', 0.5)).toThrow();
    expect(() => w.atom('')).toThrow();
    expect(() => w.open('a b')).toThrow();
    expect(w.close().text()).toBe('(at 1 )');
  });
});

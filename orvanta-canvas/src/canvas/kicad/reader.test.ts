import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { listify, tokenize, Token, MAX_NESTING, unescape_quoted } from './tokenizer';
import { P, T, log, parse_expr, render, type List } from './parser';

let warn: MockInstance;
beforeEach(() => {
  warn = vi.spyOn(log, 'warn').mockImplementation(() => {});
  vi.spyOn(log, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const warnings = (): string[] => warn.mock.calls.map((c) => String(c[0]));

describe('tokenize and listify', () => {
  it.each([
    ['(a 0x1F)', ['a', '0x1F']],
    ['(a -0.5)', ['a', -0.5]],
    ['(a 1e-5)', ['a', '1e-5']],
    ['(a 3V3)', ['a', '3V3']],
    ['(a .5)', ['a', '.5']],
    ['(a +3V3)', ['a', '+3V3']],
    ['(a 1.2.3 007 -.5)', ['a', 1.2, 7, -0.5]],
    ['(a ~ , x,y a\\b)', ['a', '~', ',', 'x,y', 'a\\b']],
    ['(a µm Ω)', ['a', 'µm', 'Ω']],
    ['(a 0x00000000_00000000_00000030_80000001)', ['a', '0x00000000_00000000_00000030_80000001']],
    ['(a 0x1g)', ['a', '0x1g']],
    ['(a 5e3f0b2c-1d)', ['a', '5e3f0b2c-1d']],
    ['(a "abc"def)', ['a', 'abc', 'def']],
    ['(a "a\\\\b" "a\\tb" "q\\"x" "l\\nm")', ['a', 'a\\b', 'a\\tb', 'q"x', 'l\nm']],
    // an escaped quote leaves the string open to the end of the input
    ['(a "end\\")', ['a']],
    ['(a\u0004b)', ['a', 'b']],
  ] as [string, List][])('%s lists as %j', (src, items) => {
    const out = listify(src);
    expect(out).toEqual([items]);
  });

  it('gives not-a-number for a lone sign', () => {
    const [l] = listify('(a - +.)') as [List];
    expect(Number.isNaN(l[1])).toBe(true);
    expect(Number.isNaN(l[2])).toBe(true);
  });

  it.each([
    ['(a b;c)', 'Unexpected character while tokenizing atom at index 4: ;\nContext: (a b;c)'],
    ['(a b(c))', 'Unexpected character while tokenizing atom at index 4: (\nContext: (a b(c))'],
    ['(a 1(c))', 'Unexpected character at index 4: (, expected numeric.\nContext: (a 1(c))'],
    ['(a 0x1;)', 'Unexpected character at index 6: ;, expected hexadecimal.\nContext: (a 0x1;)'],
    ['(a\n  ;b\n (c))', 'Unexpected character at index 5: ;\nContext: \n  ;b'],
    [
      '(a ' + 'x'.repeat(30) + ' ?' + ' y'.repeat(20),
      `Unexpected character at index 34: ?\nContext: (a ${'x'.repeat(30)} ?${' y'.repeat(10)}`,
    ],
  ])('%j fails with its context', (src, msg) => {
    expect(() => listify(src)).toThrow(new Error(msg));
  });

  it('caps the context of an error on a very long line', () => {
    const src = '(a ' + 'b '.repeat(5000) + '<' + ' c'.repeat(5000) + ')';
    const err = (() => {
      try {
        listify(src);
      } catch (e) {
        return e as Error;
      }
      throw new Error('no error');
    })();
    expect(err.message.length).toBeLessThan(4200);
    expect(err.message).toMatch(/^Unexpected character at index 10003: <\nContext: …/);
  });

  it('tokenizes lazily: errors beyond the consumed tokens are not raised', () => {
    const it = tokenize('(a ; b)');
    expect(it.next().value).toMatchObject({ type: Token.OPEN });
    expect(it.next().value).toMatchObject({ type: Token.ATOM, value: 'a' });
    expect(() => it.next()).toThrow(/index 3: ;/);
    const open = tokenize('((')[Symbol.iterator]();
    expect(open.next().value).toBe(open.next().value);
  });

  it.each([
    ['(a b) (c)', [['a', 'b'], ['c']]],
    ['(a (b c)) (d', [['a', ['b', 'c']], ['d']]],
    ['(a b)) ;;; <<< (', [['a', 'b']]],
    ['(a "xyz', [['a']]],
    ['', []],
  ] as [string, List][])('%j lists as %j', (src, items) => {
    expect(listify(src)).toEqual(items);
  });

  it('refuses deep nesting with a clear error, never a stack overflow', () => {
    expect(() => listify('('.repeat(100000))).toThrow(
      new RegExp(`^Lists nested deeper than ${MAX_NESTING} levels at index ${MAX_NESTING}\\nContext: \\(+$`),
    );
    const ok = '('.repeat(MAX_NESTING) + ')'.repeat(MAX_NESTING);
    expect(listify(ok)).toHaveLength(1);
    expect(() => parse_expr('('.repeat(100000), [P.start('kicad_pcb')])).toThrow(/Lists nested deeper/);
  });

  it('unescapes only the four escapes', () => {
    expect(unescape_quoted('plain')).toBe('plain');
    expect(unescape_quoted('a\\\\b\\"c\\nd\\re\\tf\\')).toBe('a\\b"c\nd\re\\tf\\');
  });
});

describe('render', () => {
  it('flattens lists and caps long ones', () => {
    // an empty list is an empty item between its neighbours' commas, as a plain join gives
    expect(render(['a', 1.5, ['b', ['c', 2]], [], 'd'])).toBe('a,1.5,b,c,2,,d');
    expect(render([[], 'b'])).toBe(',b');
    expect(render(['a', [[], 'b'], [[]]])).toBe('a,,b,');
    expect(render(undefined)).toBe('undefined');
    expect(render(NaN)).toBe('NaN');
    const big = Array.from({ length: 5000 }, () => 'abc');
    const r = render(big);
    expect(r).toHaveLength(2001);
    expect(r.endsWith('…')).toBe(true);
    let deep: List = ['x'];
    for (let i = 0; i < 100000; i++) deep = [deep];
    expect(render(deep)).toBe('x');
  });
});

describe('parse_expr', () => {
  it('checks the head', () => {
    expect(() => parse_expr('(a b) (c)', [P.start('a')])).toThrow(
      new Error('Expression must start with a, but found a,b in c'),
    );
    expect(() => parse_expr('', [P.start('kicad_pcb')])).toThrow(
      new Error('Expression must start with kicad_pcb, but found undefined in '),
    );
    expect(parse_expr('(a b)', [P.start('a'), P.positional('x')])).toEqual({ x: 'b' });
  });

  it('warns on undefined bare items and elements, and on not-a-number items', () => {
    const r = parse_expr('(a x 1 y (q 1) -)', [P.start('a'), P.positional('first', T.string)]);
    expect(r).toEqual({ first: 'x' });
    expect(warnings()).toEqual([
      'Bare element 1 is undefined at position 1 in expression x,1,y,q,1,NaN',
      'Bare element y is undefined at position 1 in expression x,1,y,q,1,NaN',
      'No definition found for element q,1 in expression x,1,y,q,1,NaN',
      'No definition found for element NaN in expression x,1,y,q,1,NaN',
    ]);
    warn.mockClear();
    parse_expr('(a -)', [P.start('a')]);
    expect(warnings()).toEqual(['No definition found for element NaN in expression NaN']);
  });

  it('caps the expression embedded in a warning', () => {
    const src = '(kicad_pcb ' + '(segment (start 0 0) (end 1 1)) '.repeat(2000) + 'stray)';
    parse_expr(src, [P.start('kicad_pcb'), P.collection('tracks', 'segment')]);
    const [w] = warnings();
    expect(w!.length).toBeLessThan(2100);
    expect(w!.startsWith('Bare element stray is undefined at position 0 in expression segment,start,0,0')).toBe(true);
    expect(w!.endsWith('…')).toBe(true);
  });

  it('reads flags and choices in their bare, list and pair forms', () => {
    const defs = [P.start('layer'), P.positional('name', T.string), P.atom('knockout')];
    expect(parse_expr('(layer "F.SilkS" knockout)', defs)).toEqual({ name: 'F.SilkS', knockout: true });
    const flag = [P.start('e'), P.atom('hide'), P.atom('justify', ['left', 'right'])];
    expect(parse_expr('(e (hide no))', flag)).toEqual({ hide: false });
    expect(parse_expr('(e (hide yes) right)', flag)).toEqual({ hide: true, justify: 'right' });
    expect(parse_expr('(e hide)', flag)).toEqual({ hide: true });
    expect(parse_expr('(e (hide))', flag)).toEqual({ hide: true });
    // a quoted text equal to a flag is that flag, and its text field stays unset
    const text = [P.start('fp_text'), P.positional('type'), P.positional('text'), P.atom('hide')];
    expect(parse_expr('(fp_text user "hide")', text)).toEqual({ type: 'user', hide: true });
  });

  it.each([
    ['false', false], ['no', false], ['true', true], ['yes', true], [0, false], [NaN, false], ['', false],
    [undefined, false], ['x', true], [2, true], [['l'], true],
  ])('T.boolean(%j) is %j', (v, b) => {
    expect(T.boolean({}, 'n', v)).toBe(b);
  });

  it('keeps document order across collections that share a name, and replaces on equal keys', () => {
    const defs = [
      P.start('b'),
      P.collection('tracks', 'segment', T.any),
      P.collection('tracks', 'arc', T.any),
      P.collection('tracks', 'via', T.any),
      P.mapped_collection('props', 'property', (v: List) => v[1], T.any),
      P.dict('d', 'kv', T.any),
    ];
    const r = parse_expr('(b (segment 1) (via 2) (arc 3) (segment 4) (property a 1) (property a 2) (kv k 1 2))', defs);
    expect(r['tracks']).toEqual([['segment', 1], ['via', 2], ['arc', 3], ['segment', 4]]);
    expect([...r['props'].entries()]).toEqual([['a', ['property', 'a', 2]]]);
    expect(r['d']).toEqual({ k: [1, 2] });
  });

  it('stores unset when a processor answers nothing, replacing the default', () => {
    const defs = [P.start('pad'), P.positional('number', T.string), P.pair('w', T.number)];
    const r = parse_expr('(pad 1 (w abc))', defs);
    expect(Object.keys(r)).toEqual(['number', 'w']);
    expect(r['number']).toBeUndefined();
    expect(r['w']).toBeUndefined();
  });

  it('merges objects over the stored value or the start record', () => {
    const defs = [P.start('s'), P.object('attr', { a: false, b: false }, [P.atom('a'), P.atom('b')])];
    expect(parse_expr('(s (attr a) (attr b))', defs)['attr']).toEqual({ a: true, b: true });
    const fresh = [P.start('s'), P.collection('ps', 'p', T.object(null, [P.start('p'), P.positional('v')]))];
    expect(parse_expr('(s (p 1) (p 2))', fresh)['ps']).toEqual([{ v: 1 }, { v: 2 }]);
  });

  it('reads vectors and colours, and refuses an unmatched choice', () => {
    const defs = [P.start('s'), P.vec2('at'), P.color()];
    const r = parse_expr('(s (at 1 2) (color 255 0 51 0.5))', defs);
    expect(r['at']).toMatchObject({ x: 1, y: 2 });
    expect(r['color'].to_array()).toEqual([1, 0, 0.2, 0.5]);
    expect(() => parse_expr('(s (at 5))', defs)).toThrow('Invalid parameters x: 5, y: undefined.');
    const choice = [P.start('s'), P.list('pts', T.choice(['xy', T.vec2]))];
    expect(() => parse_expr('(s (pts (xy 1 2) (bad 1 2)))', choice)).toThrow(new Error('No matched for bad,1,2'));
  });
});

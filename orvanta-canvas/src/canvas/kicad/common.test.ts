import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import {
  At,
  Effects,
  EmbeddedFile,
  Font,
  Paper,
  Stroke,
  StrokeParams,
  TitleBlock,
  EXPANSION_ASK_COST,
  EXPANSION_BUDGET,
  MAX_EXPANSION_DEPTH,
  type HasResolveTextVars,
  expand_text_vars,
  unescape_string,
} from './common';
import { log } from './parser';

let warn: MockInstance;
beforeEach(() => {
  warn = vi.spyOn(log, 'warn').mockImplementation(() => {});
  vi.spyOn(log, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());
const warnings = (): string[] => warn.mock.calls.map((c) => String(c[0]));

describe('At', () => {
  it('reads placements and refuses one coordinate', () => {
    const a = new At('(at 1 2 90 unlocked)');
    expect([a.position.x, a.position.y, a.rotation, a.unlocked]).toEqual([1, 2, 90, true]);
    expect(new At('(at 0)').position).toMatchObject({ x: 0, y: 0 });
    expect(() => new At('(at 5)')).toThrow('Invalid parameters x: 5, y: undefined.');
    const c = a.copy();
    c.position.x = 9;
    expect(a.position.x).toBe(1);
  });
});

describe('Paper', () => {
  it.each([
    ['(paper "A4")', 297, 210],
    ['(paper "A4" portrait)', 210, 297],
    ['(paper A3)', 420, 297],
    ['(paper "User" 100 50 portrait)', 100, 50],
    ['(paper "User")', 431.8, 279.4],
    ['(paper "USLetter" portrait)', 215.9, 279.4],
  ])('%s is %d x %d', (src, w, h) => {
    const p = new Paper(src);
    expect([p.width, p.height]).toEqual([w, h]);
  });

  it('takes an unknown name in the width place and applies no table size', () => {
    const p = new Paper('(paper "Weird" 120)');
    expect([p.size, p.width, p.height]).toEqual([undefined, undefined, 120]);
  });
});

describe('text records', () => {
  it('swaps the font size to width, height', () => {
    const f = new Font('(font (size 2 1) (thickness 0.2) bold (color 255 0 0 1))');
    expect([f.size.x, f.size.y, f.thickness, f.bold, f.italic]).toEqual([1, 2, 0.2, true, false]);
    expect(f.color.to_array()).toEqual([1, 0, 0, 1]);
    expect(new Font().color.is_transparent_black).toBe(true);
  });

  it('reads effects with justification and the three forms of hide', () => {
    const e = new Effects('(effects (font (size 1.27 1.27)) (justify left bottom mirror) hide)');
    expect([e.justify.horizontal, e.justify.vertical, e.justify.mirror, e.hide])
      .toEqual(['left', 'bottom', true, true]);
    expect(new Effects('(effects (hide yes))').hide).toBe(true);
    expect(new Effects('(effects (hide no))').hide).toBe(false);
    const d = new Effects('(effects (font (size 1 1)))');
    expect([d.justify.horizontal, d.justify.vertical, d.hide]).toEqual(['center', 'center', false]);
  });

  it('skips a bare center with the reader warning and keeps the default', () => {
    const e = new Effects('(effects (justify center))');
    expect(e.justify.horizontal).toBe('center');
    expect(warnings()).toEqual(['Bare element center is undefined at position 0 in expression center']);
  });

  it('reads strokes, embedded files and title blocks with their defaults', () => {
    const s = new Stroke('(stroke (width 0.1) (type dash))');
    expect([s.width, s.type, s.color.is_transparent_black]).toEqual([0.1, 'dash', true]);
    expect([new Stroke().width, new Stroke().type]).toEqual([0, 'default']);
    const f = new EmbeddedFile('(file (name "a.pdf") (type datasheet) (data |abc| |def|) (checksum "X"))');
    expect([f.name, f.type, f.data, f.checksum, f.decompress_file()])
      .toEqual(['a.pdf', 'datasheet', '|abc|', 'X', undefined]);
    const t = new TitleBlock('(title_block (title "T") (rev "2") (comment 1 "c1") (comment 4 "c4"))');
    expect([t.title, t.date, t.rev, t.company]).toEqual(['T', '', '2', '']);
    expect(['COMMENT1', 'COMMENT2', 'COMMENT4', 'TITLE', 'REVISION', 'OTHER'].map((n) => t.resolve_text_var(n)))
      .toEqual(['c1', '', 'c4', 'T', '2', undefined]);
  });

  it('derives dash, dot and gap lengths from the ratios', () => {
    const p = new StrokeParams();
    expect([p.dot_length(1), p.gap_length(1), p.dash_length(1)]).toEqual([0.2, 4, 11]);
    expect(new StrokeParams(new Stroke(), 0, 0.5).dash_length(2)).toBe(2);
  });
});

describe('text variables', () => {
  const vars = (table: Record<string, string>) => (name: string) => table[name];

  it('replaces escape words in order, before variables', () => {
    expect(unescape_string('{dblquote}x{dblquote}{slash}{colon}{space}{tab}{return}')).toBe('"x"/: \t\n');
    expect(unescape_string('{brace}dollar}')).toBe('{dollar}');
    expect(expand_text_vars('{dollar}{brace}TITLE}', vars({ TITLE: 'T' }))).toBe('T');
    expect(expand_text_vars('{dollar}{brace}TITLE}')).toBe('${TITLE}');
  });

  it.each([
    ['repeated name', '${TITLE} and ${TITLE}', { TITLE: 'T' }, 'T and ${TITLE}', 2],
    ['two-name cycle', '${A}', { A: '${B}', B: '${A}' }, '${A}', 1],
    ['empty reference', '${} ${NO_SUCH_NAME}', {}, '${} ${NO_SUCH_NAME}', 0],
    ['no reference across a line feed', '${A\n}', { 'A\n': 'x' }, '${A\n}', 0],
    [
      'nine-name chain',
      '${V1}',
      Object.fromEntries(Array.from({ length: 9 }, (_, i) => [`V${i + 1}`, `\${V${i + 2}}`])),
      '${V9}',
      0,
    ],
  ] as [string, string, Record<string, string>, string, number][])('%s', (_n, text, table, shown, cycles) => {
    expect(expand_text_vars(text, vars(table))).toBe(shown);
    expect(warnings().length).toBe(cycles);
    if (cycles) expect(warnings()[0]).toMatch(/^Cycle reference "(TITLE|A)" in text "/);
  });

  it('names the cycle and the text in the warning', () => {
    expect(expand_text_vars('${A}', vars({ A: '${A}' }))).toBe('${A}');
    expect(warnings()).toEqual(['Cycle reference "A" in text "${A}"']);
  });

  it('stops a resolver whose answer shows itself, and caps the text in the warning', () => {
    const item = {
      text: '${Value}' + 'x'.repeat(5000),
      resolve_text_var(name: string): string | undefined {
        return name === 'Value' ? expand_text_vars(this.text, this) : undefined;
      },
    };
    const shown = expand_text_vars(item.text, item);
    expect(shown.startsWith('${Value}')).toBe(true);
    expect(warnings().length).toBeGreaterThan(0);
    for (const w of warnings()) {
      expect(w.startsWith('Cycle reference "Value" in text "${Value}xxx')).toBe(true);
      expect(w.length).toBeLessThan(2100);
      expect(w.endsWith('…"')).toBe(true);
    }
  });

  it('works out each answer once per shown text, with the same result', () => {
    // N0 shows N1 to N13, N1 shows N2 to N13, ...: a DAG whose paths double with every name
    const n = 14;
    const table = Object.fromEntries(
      Array.from({ length: n }, (_, i) => [
        `N${i}`,
        `${i}(` + Array.from({ length: n - 1 - i }, (_, k) => `\${N${i + 1 + k}}`).join('') + ')',
      ]),
    );
    let asks = 0;
    const resolver = (name: string): string | undefined => {
      asks++;
      return name in table ? expand_text_vars(table[name]!, resolver) : undefined;
    };
    const plain = (name: string): string => table[name]!.replace(/\$\{(N\d+)\}/g, (_w, m: string) => plain(m));
    expect(expand_text_vars('${N0}', resolver)).toBe(plain('N0'));
    expect(asks).toBe(n);
    expect(warnings()).toEqual([]);
  });

  /**
   * Expansion as the rules state it, every answer worked out afresh: the reference the remembered
   * answers must agree with wherever the work stays within the budget.
   */
  function fresh(text: string, table: Record<string, string>, active: string[] = []): string {
    const seen = new Set<string>();
    for (let pass = 0; pass < 8; pass++) {
      let added = false;
      text = text.replace(/\$\{([^}\n]+)\}/g, (whole, name: string) => {
        if (seen.has(name) || active.length >= MAX_EXPANSION_DEPTH || active.includes(name)) return whole;
        if (!(name in table)) return whole;
        const answer = fresh(table[name]!, table, [...active, name]);
        seen.add(name);
        added = true;
        return answer;
      });
      if (!added) break;
    }
    return text;
  }

  it('gives every reference the answer a fresh expansion gives, also where the answer depends on the names being expanded', () => {
    const chain = Object.fromEntries(Array.from({ length: 20 }, (_, i) => [`V${i}`, i < 19 ? `\${V${i + 1}}` : 'end']));
    const cases: [string, Record<string, string>][] = [
      // B's answer inside A's stops at A; asked at the top it goes round once more
      ['${A} ${B}', { A: 'a${B}${B}', B: 'b${A}' }],
      ['${A} ${B} ${C}', { A: 'a', B: 'b${C}${A}', C: 'c${B}x${B}' }],
      // V5's answer inside V0's meets the depth limit; at the top it reaches the end
      ['${V0} ${V5}', chain],
    ];
    // small random field sets, most with cycles
    let seed = 29;
    const random = (n: number) => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) % n);
    for (let k = 0; k < 400; k++) {
      const names = ['A', 'B', 'C', 'D'].slice(0, 2 + random(3));
      const table: Record<string, string> = {};
      for (const name of names) {
        table[name] = name.toLowerCase() + Array.from({ length: random(4) }, () => `\${${names[random(names.length)]}}`).join('');
      }
      cases.push([names.map((n) => `\${${n}}`).join(' '), table]);
    }
    for (const [text, table] of cases) {
      const item: HasResolveTextVars = {
        resolve_text_var: (name) => (name in table ? expand_text_vars(table[name]!, item) : undefined),
      };
      expect([text, table, expand_text_vars(text, item)]).toEqual([text, table, fresh(text, table)]);
    }
    expect(warnings().every((w) => w.startsWith('Cycle reference "'))).toBe(true);
  });

  it('stops a text whose references fan out without end, keeping the rest as written', () => {
    let asks = 0;
    const resolver = (name: string): string | undefined => {
      if (++asks > 1_000_000) throw new Error('unbounded expansion');
      return expand_text_vars(Array.from({ length: 20 }, (_, k) => `\${${name}.${k}}`).join(' '), resolver);
    };
    // the answer for R would outgrow the budget: R stays as written
    expect(expand_text_vars('${R}', resolver)).toBe('${R}');
    expect(asks).toBeLessThanOrEqual(EXPANSION_BUDGET / EXPANSION_ASK_COST);
    expect(warnings().filter((w) => w.startsWith('Text variables left unexpanded: too much work in text "'))).toHaveLength(1);
    // the budget belongs to one shown text: the next one starts afresh
    expect(expand_text_vars('${A} ${B}', vars({ A: 'a', B: 'b' }))).toBe('a b');
  });

  it('bounds mutual recursion through different resolvers', () => {
    const makes: { resolve_text_var(n: string): string | undefined }[] = [];
    for (let i = 0; i < 2; i++) {
      makes.push({
        resolve_text_var(n: string) {
          return n === 'X' ? expand_text_vars('${X}', makes[1 - i]) : undefined;
        },
      });
    }
    expect(expand_text_vars('${X}', makes[0])).toBe('${X}');
    expect(warnings().length).toBeGreaterThan(0);
  });
});

// First stage of the KiCad reader: characters to tokens, tokens to nested lists.
//
// Both stages run as plain loops with an explicit stack, so a document's
// nesting depth never turns into call depth. A document nested deeper than
// MAX_NESTING lists is refused with an error that names the position.

export const MAX_NESTING = 256;
/** Longest stretch of input quoted on either side of a position in an error. */
export const CONTEXT_CAP = 2000;

const EOI = '\u0004';

export class Token {
  static readonly OPEN = Symbol('open');
  static readonly CLOSE = Symbol('close');
  static readonly ATOM = Symbol('atom');
  static readonly NUMBER = Symbol('number');
  static readonly STRING = Symbol('string');

  constructor(
    public readonly type: symbol,
    public readonly value: string | number | null = null,
  ) {}
}

const OPEN_TOKEN = new Token(Token.OPEN);
const CLOSE_TOKEN = new Token(Token.CLOSE);

// Character classes of ASCII; every code unit above 127 is an atom character.
const C_INVALID = 0;
const C_ATOM = 1;
const C_SPACE = 2;
const C_OPEN = 3;
const C_CLOSE = 4;
const C_QUOTE = 5;

const CLASS = new Uint8Array(128);
for (let c = 0; c < 128; c++) {
  const ch = String.fromCharCode(c);
  if (/[A-Za-z0-9]/.test(ch) || '_-:!.[]{}@*/&#%+=~$|,\\'.includes(ch)) CLASS[c] = C_ATOM;
}
for (const ch of [' ', '\t', '\n', '\r', EOI]) CLASS[ch.charCodeAt(0)] = C_SPACE;
CLASS['('.charCodeAt(0)] = C_OPEN;
CLASS[')'.charCodeAt(0)] = C_CLOSE;
CLASS['"'.charCodeAt(0)] = C_QUOTE;

const classOf = (code: number): number => (code > 127 ? C_ATOM : CLASS[code]!);

const isDigit = (code: number): boolean => code >= 48 && code <= 57;
const isHexLetter = (code: number): boolean => (code >= 97 && code <= 102) || (code >= 65 && code <= 70);

/** The line around a position, for error texts; long lines are cut to CONTEXT_CAP on each side. */
export function errorContext(src: string, i: number): string {
  let start = src.lastIndexOf('\n', i - 1);
  if (start < 0) start = 0;
  let end = src.indexOf('\n', i);
  if (end < 0) end = Math.min(src.length, i + 21);
  let prefix = '';
  let suffix = '';
  if (i - start > CONTEXT_CAP) {
    start = i - CONTEXT_CAP;
    prefix = '…';
  }
  if (end - i > CONTEXT_CAP) {
    end = i + CONTEXT_CAP;
    suffix = '…';
  }
  return prefix + src.slice(start, end) + suffix;
}

function charAt(src: string, i: number): string {
  return i < src.length ? src[i]! : EOI;
}

function fail(src: string, i: number, what: string, tail = ''): never {
  throw new Error(`${what} at index ${i}: ${charAt(src, i)}${tail}\nContext: ${errorContext(src, i)}`);
}

/** Replaces the escapes \\, \", \n and \r; any other backslash stays. */
export function unescape_quoted(s: string): string {
  if (!s.includes('\\')) return s;
  let out = '';
  for (let i = 0; i < s.length; i++) {
    const ch = s[i]!;
    if (ch === '\\' && i + 1 < s.length) {
      const nx = s[i + 1]!;
      if (nx === '\\' || nx === '"') {
        out += nx;
        i++;
        continue;
      }
      if (nx === 'n') {
        out += '\n';
        i++;
        continue;
      }
      if (nx === 'r') {
        out += '\r';
        i++;
        continue;
      }
    }
    out += ch;
  }
  return out;
}

/** Most distinct words, and distinct numbers, one read shares. */
const SHARED_LIMIT = 8192;

// Kinds returned by the scanner.
const K_END = 0;
const K_OPEN = 1;
const K_CLOSE = 2;
const K_ATOM = 3;
const K_NUMBER = 4;
const K_STRING = 5;

/** The state machine behind `tokenize` and `listify`; `value` holds the last word, number or text. */
class Scanner {
  pos = 0;
  value: string | number = '';
  /**
   * Short words and numbers repeat endlessly in KiCad text ("at", "1.27");
   * handing out one shared value per text keeps the tree's object count, and
   * with it the garbage collector's work, down.
   */
  private readonly words = new Map<string, string>();
  private readonly numbers = new Map<string, number>();
  /** A close that ended the previous word and is still to be reported. */
  private pendingClose = false;

  constructor(private readonly src: string) {}

  next(): number {
    if (this.pendingClose) {
      this.pendingClose = false;
      return K_CLOSE;
    }
    const src = this.src;
    const n = src.length;
    let i = this.pos;
    // skip white space
    while (i < n) {
      const c = src.charCodeAt(i);
      if (c > 127 || CLASS[c] !== C_SPACE) break;
      i++;
    }
    if (i >= n) {
      this.pos = n + 1;
      return K_END;
    }
    const c = src.charCodeAt(i);
    const cls = classOf(c);
    if (cls === C_OPEN) {
      this.pos = i + 1;
      return K_OPEN;
    }
    if (cls === C_CLOSE) {
      this.pos = i + 1;
      return K_CLOSE;
    }
    if (cls === C_QUOTE) return this.string(i);
    if (cls === C_ATOM) {
      if (isDigit(c) || c === 45 /* - */ || c === 43 /* + */) return this.number(i);
      return this.atom(i, i + 1);
    }
    return fail(src, i, 'Unexpected character');
  }

  /** Ends a word at position j (white space, a close or the end of input). */
  private finish(j: number): void {
    if (j < this.src.length && this.src.charCodeAt(j) === 41 /* ) */) {
      this.pendingClose = true;
    }
    this.pos = j + 1;
  }

  private atom(start: number, j: number): number {
    const src = this.src;
    const n = src.length;
    for (; j < n; j++) {
      const cls = classOf(src.charCodeAt(j));
      if (cls === C_ATOM) continue;
      if (cls === C_SPACE || cls === C_CLOSE) break;
      fail(src, j, 'Unexpected character while tokenizing atom');
    }
    this.value = this.word(src.slice(start, j));
    this.finish(j);
    return K_ATOM;
  }

  private word(text: string): string {
    if (text.length > 16) return text;
    const known = this.words.get(text);
    if (known !== undefined) return known;
    if (this.words.size < SHARED_LIMIT) this.words.set(text, text);
    return text;
  }

  private number(start: number): number {
    const src = this.src;
    const n = src.length;
    let j = start + 1;
    for (; j < n; j++) {
      const c = src.charCodeAt(j);
      if (isDigit(c) || c === 46 /* . */) continue;
      if (c === 120 || c === 88 /* x X */) return this.hex(start, j + 1);
      const cls = classOf(c);
      if (cls === C_ATOM) return this.atom(start, j + 1);
      if (cls === C_SPACE || cls === C_CLOSE) break;
      fail(src, j, 'Unexpected character', ', expected numeric.');
    }
    const text = src.slice(start, j);
    // coordinates are mostly distinct; only short numbers such as 1.27 repeat
    let value = text.length <= 5 ? this.numbers.get(text) : undefined;
    if (value === undefined) {
      value = parseFloat(text);
      if (text.length <= 5 && this.numbers.size < SHARED_LIMIT) this.numbers.set(text, value);
    }
    this.value = value;
    this.finish(j);
    return K_NUMBER;
  }

  private hex(start: number, j: number): number {
    const src = this.src;
    const n = src.length;
    for (; j < n; j++) {
      const c = src.charCodeAt(j);
      if (isDigit(c) || isHexLetter(c) || c === 95 /* _ */) continue;
      const cls = classOf(c);
      if (cls === C_ATOM) return this.atom(start, j + 1);
      if (cls === C_SPACE || cls === C_CLOSE) break;
      fail(src, j, 'Unexpected character', ', expected hexadecimal.');
    }
    this.value = src.slice(start, j);
    this.finish(j);
    return K_ATOM;
  }

  private string(start: number): number {
    const src = this.src;
    const n = src.length;
    let escaped = false;
    let backslash = false;
    for (let j = start + 1; j < n; j++) {
      const c = src.charCodeAt(j);
      if (escaped) {
        escaped = false;
      } else if (c === 92 /* \ */) {
        escaped = true;
        backslash = true;
      } else if (c === 34 /* " */) {
        const body = src.slice(start + 1, j);
        this.value = backslash ? unescape_quoted(body) : this.word(body);
        this.pos = j + 1;
        return K_STRING;
      }
    }
    // an unterminated string at the end of the input gives nothing
    this.pos = n + 1;
    return K_END;
  }
}

/** The tokens of a text, produced lazily: an error is raised only when its character is reached. */
export function* tokenize(input: string): Generator<Token, void, undefined> {
  const s = new Scanner(input);
  for (;;) {
    const k = s.next();
    switch (k) {
      case K_END:
        return;
      case K_OPEN:
        yield OPEN_TOKEN;
        break;
      case K_CLOSE:
        yield CLOSE_TOKEN;
        break;
      case K_ATOM:
        yield new Token(Token.ATOM, s.value);
        break;
      case K_NUMBER:
        yield new Token(Token.NUMBER, s.value);
        break;
      default:
        yield new Token(Token.STRING, s.value);
    }
  }
}

export type Item = string | number | List;
export type List = Item[];

/**
 * The text's top-level items. Lists still open at the end of the input end
 * silently; a close at the top level ends the listing, and whatever follows
 * it is never read.
 */
export function listify(src: string): List {
  const s = new Scanner(src);
  // Items of every open list sit on one shared stack; a list is cut off it at
  // its close into an array of its exact size.
  const items: Item[] = [];
  const starts: number[] = [];
  const close = (): void => {
    const start = starts.pop()!;
    const list = items.slice(start);
    items.length = start;
    items.push(list);
  };
  for (;;) {
    const k = s.next();
    if (k === K_END) break;
    if (k === K_OPEN) {
      if (starts.length >= MAX_NESTING) {
        const at = s.pos - 1;
        throw new Error(
          `Lists nested deeper than ${MAX_NESTING} levels at index ${at}\nContext: ${errorContext(src, at)}`,
        );
      }
      starts.push(items.length);
    } else if (k === K_CLOSE) {
      if (!starts.length) break;
      close();
    } else {
      items.push(s.value);
    }
  }
  while (starts.length) close();
  return items;
}

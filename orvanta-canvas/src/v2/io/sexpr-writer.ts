import { formatDouble, quoteString } from './format';

// Any Unicode white-space or line-terminator character; JavaScript's \s is
// exactly that set (including U+FEFF, U+2028 and U+2029).
const INVALID_ATOM_CHAR = /[\s()"]/u;

const CONTEXT_TOKENS = 8;

function isValidAtom(token: string): boolean {
  return token.length > 0 && !INVALID_ATOM_CHAR.test(token);
}

/**
 * Emits a flat stream of s-expression tokens. Producers never insert line
 * breaks: the joined text goes through `normalize` for its layout.
 */
export class SexprWriter {
  private readonly tokens: string[] = [];
  private depth = 0;

  open(token: string): this {
    this.checkAtom(token);
    this.tokens.push('(' + token);
    this.depth += 1;
    return this;
  }

  openAnonymous(): this {
    this.tokens.push('(');
    this.depth += 1;
    return this;
  }

  close(): this {
    if (this.depth <= 0) {
      throw new Error('SexprWriter.close() without a matching open()');
    }
    this.tokens.push(')');
    this.depth -= 1;
    return this;
  }

  atom(token: string): this {
    this.checkAtom(token);
    this.tokens.push(token);
    return this;
  }

  string(value: string): this {
    this.tokens.push(quoteString(value));
    return this;
  }

  number(value: number): this {
    if (typeof value !== 'number' || !Number.isFinite(value)) {
      throw new Error(`SexprWriter.number(): not a finite number: ${String(value)}${this.context()}`);
    }
    this.tokens.push(formatDouble(value));
    return this;
  }

  integer(value: number): this {
    if (typeof value !== 'number' || !Number.isInteger(value)) {
      throw new Error(`SexprWriter.integer(): not an integer: ${String(value)}${this.context()}`);
    }
    // BigInt keeps large integers in plain decimal and turns -0 into "0".
    this.tokens.push(BigInt(value).toString());
    return this;
  }

  stringPair(name: string, value: string): this {
    return this.open(name).string(value).close();
  }

  numberPair(name: string, value: number): this {
    this.checkAtom(name);
    this.checkFinite(value);
    return this.open(name).number(value).close();
  }

  integerPair(name: string, value: number): this {
    this.checkAtom(name);
    if (typeof value !== 'number' || !Number.isInteger(value)) {
      throw new Error(`SexprWriter.integer(): not an integer: ${String(value)}${this.context()}`);
    }
    return this.open(name).integer(value).close();
  }

  boolPair(name: string, value: boolean): this {
    return this.open(name).atom(value ? 'yes' : 'no').close();
  }

  uuid(value: string): this {
    return this.stringPair('uuid', value);
  }

  text(): string {
    if (this.depth > 0) {
      throw new Error(`SexprWriter.text(): ${this.depth} unclosed list(s)${this.context()}`);
    }
    return this.tokens.join(' ');
  }

  private checkAtom(token: string): void {
    if (typeof token !== 'string' || !isValidAtom(token)) {
      throw new Error(`SexprWriter: invalid atom token ${JSON.stringify(token)}${this.context()}`);
    }
  }

  private checkFinite(value: number): void {
    if (typeof value !== 'number' || !Number.isFinite(value)) {
      throw new Error(`SexprWriter.number(): not a finite number: ${String(value)}${this.context()}`);
    }
  }

  private context(): string {
    return ` (near \u2026${this.tokens.slice(-CONTEXT_TOKENS).join(' ')})`;
  }
}

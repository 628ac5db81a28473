// Lays out s-expression text the way KiCad's prettifier does for a normal
// save: every list on its own line one tab deeper than its parent, short
// lists kept on one line, runs of (xy ...) points kept together, and long
// lines wrapped.

export const INDENT_CHAR = '\t';
export const TOKEN_WRAP_THRESHOLD = 72;
export const XY_COLUMN_LIMIT = 99;

function isSpace(ch: string | undefined): boolean {
  return ch === ' ' || ch === '\t' || ch === '\n' || ch === '\r';
}

/**
 * Re-derives all whitespace of `source` outside quoted strings and returns
 * the laid-out text, ending with one line feed. Columns count UTF-16 code
 * units, a tab counting one.
 */
export function normalize(source: string): string {
  const out: string[] = [];
  let empty = true;
  let depth = 0;
  let last: string | undefined;
  let inQuote = false;
  let spaceDone = false;
  let multiLine = false;
  let inXy = false;
  let column = 0;
  let backslashes = 0;

  const newline = (): void => {
    out.push('\n', INDENT_CHAR.repeat(depth));
    column = depth;
  };

  const n = source.length;
  for (let i = 0; i < n; i++) {
    const c = source[i] as string;

    if (isSpace(c) && !inQuote) {
      let j = i + 1;
      while (j < n && isSpace(source[j])) j++;
      const next = j < n ? source[j] : undefined;
      if (!spaceDone && depth > 0 && last !== '(' && next !== ')' && next !== '(') {
        spaceDone = true;
        if (inXy || column < TOKEN_WRAP_THRESHOLD) {
          out.push(' ');
          column += 1;
        } else {
          newline();
          multiLine = true;
        }
      }
      continue;
    }

    spaceDone = false;
    if (c === '(' && !inQuote) {
      const xy = source[i + 1] === 'x' && source[i + 2] === 'y' && source[i + 3] === ' ';
      if (empty) {
        out.push('(');
        column += 1;
      } else if (inXy && xy && column < XY_COLUMN_LIMIT) {
        out.push(' (');
        column += 2;
      } else {
        newline();
        out.push('(');
        column += 1;
      }
      inXy = xy;
      depth += 1;
    } else if (c === ')' && !inQuote) {
      if (depth > 0) depth -= 1;
      if (last === ')' || multiLine) {
        newline();
        out.push(')');
        column += 1;
        multiLine = false;
      } else {
        out.push(')');
        column += 1;
      }
    } else {
      if (c === '\\') {
        backslashes += 1;
      } else if (c === '"' && backslashes % 2 === 0) {
        inQuote = !inQuote;
      }
      if (c !== '\\') backslashes = 0;
      out.push(c);
      column += 1;
    }
    empty = false;
    last = c;
  }

  out.push('\n');
  return out.join('');
}

// Number and string forms of KiCad s-expression text.
//
// Both follow what KiCad itself writes, so that a file produced here reads
// like one KiCad saved. `toFixed` and `toPrecision` round the double's exact
// value to the nearest decimal with ties away from zero, which is the rounding
// KiCad's formatter gets from the C library.

/** Strips trailing zeros of a fractional part, then a trailing point. */
function trimFraction(text: string): string {
  if (!text.includes('.')) return text;
  return text.replace(/0+$/, '').replace(/\.$/, '');
}

/**
 * Writes a finite double the way KiCad writes board and footprint numbers:
 * tiny magnitudes (at most 0.0001) in fixed notation with 16 decimals,
 * everything else like C's "%.10g", trailing zeros removed.
 */
export function formatDouble(value: number): string {
  if (value === 0) return '0'; // also negative zero
  if (Math.abs(value) <= 0.0001) {
    return trimFraction(value.toFixed(16));
  }
  const text = value.toPrecision(10);
  const e = text.indexOf('e');
  if (e < 0) return trimFraction(text);
  const mantissa = trimFraction(text.slice(0, e));
  const sign = text[e + 1] === '-' ? '-' : '+';
  const digits = text.slice(e + 2).padStart(2, '0');
  return `${mantissa}e${sign}${digits}`;
}

/**
 * Quotes a text for an s-expression: line feed, carriage return, backslash
 * and double quote are escaped; every other character is copied unchanged.
 */
export function quoteString(value: string): string {
  let out = '"';
  for (const ch of value) {
    switch (ch) {
      case '\n':
        out += '\\n';
        break;
      case '\r':
        out += '\\r';
        break;
      case '\\':
        out += '\\\\';
        break;
      case '"':
        out += '\\"';
        break;
      default:
        out += ch;
    }
  }
  return out + '"';
}

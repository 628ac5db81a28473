// The numbers KiCad 9 holds in the libraries written for it.
//
// A board or footprint keeps every coordinate and size as a 32-bit count of
// nanometres (at most 2147.483647 mm either way). A symbol keeps them in
// 1/10000 mm, also 32-bit: KiCad 9 pulls a value beyond about ±151,850 mm
// back to that bound while it reads, and a symbol whose drawing spans
// 180,000 mm or more no longer has a size it can compute (its plot comes out
// empty). The bounds here leave room: any symbol within them spans at most
// 100,000 mm (pins 25 m long at ±25 m), and a footprint's single coordinate
// keeps 147 mm short of the 32-bit end.
//
// KiCad brings a rotation into one turn by adding or taking away 360 degrees
// until it lies there, one turn at a time: 1e12 degrees takes seconds and
// 1e20 never ends (a step that small is lost in the number). Rotations are
// therefore written already within one turn.

/** The largest magnitude of a footprint coordinate or size written, in millimetres. */
export const FOOTPRINT_LIMIT_MM = 2000;

/** The largest magnitude of a symbol coordinate or size written, in millimetres. */
export const SYMBOL_LIMIT_MM = 25000;

/** Whether a number lies within ±limit (false for NaN and the infinities). */
export function withinLimit(value: number, limit: number): boolean {
  return Math.abs(value) <= limit;
}

/**
 * A rotation in degrees brought into [0, 360) by its remainder, exact for
 * any finite value however large (the remainder of two doubles loses
 * nothing). Throws a RangeError for a value that is not finite.
 */
export function normalizeRotation(degrees: number): number {
  if (!Number.isFinite(degrees)) throw new RangeError(`rotation ${String(degrees)} is not a finite number`);
  // "+ 0" turns the -0 of a negative whole turn into 0
  let d = (degrees % 360) + 0;
  if (d < 0) d += 360;
  // a remainder a hair below zero comes to 360 when the turn is added
  if (d >= 360) d -= 360;
  return d;
}

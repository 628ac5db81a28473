// How deep a parsed JSON value nests its arrays and objects, found without
// recursion. The conversions refuse catalog data nested past a fixed depth
// before anything recursive (JSON.stringify in their messages and text
// forms) meets it: real records nest a few levels, and thousands would
// overflow the script's stack.

/** The deepest nesting of arrays and objects the catalog conversions read. */
export const MAX_NESTING = 64;

/** Whether a parsed JSON value holds arrays and objects nested deeper than `limit` levels. */
export function nestsDeeperThan(value: unknown, limit: number = MAX_NESTING): boolean {
  const stack: Array<[item: object, depth: number]> = [];
  if (value !== null && typeof value === 'object') stack.push([value, 1]);
  for (let top = stack.pop(); top !== undefined; top = stack.pop()) {
    const [item, depth] = top;
    if (depth > limit) return true;
    for (const child of Array.isArray(item) ? item : Object.values(item)) {
      if (child !== null && typeof child === 'object') stack.push([child as object, depth + 1]);
    }
  }
  return false;
}

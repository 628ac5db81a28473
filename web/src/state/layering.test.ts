// The page's state modules depend in one direction: the stores below
// (configuration, screen, libraries, filters, search, ...) and the screens'
// flows on top (start-up, settings). No module may reach itself again
// through what it imports, so each can be read and tested alone.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const dir = dirname(fileURLToPath(import.meta.url));

/** Module name → the state modules it imports (type-only imports count too: they bind the files). */
function importGraph(): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of readdirSync(dir)) {
    if (!file.endsWith('.svelte.ts')) continue;
    const text = readFileSync(join(dir, file), 'utf8');
    const deps = [...text.matchAll(/from\s+'\.\/([\w-]+\.svelte)(?:\.ts)?'/g)].map((m) => `${m[1]}.ts`);
    graph.set(file, deps);
  }
  return graph;
}

/** The first import cycle found, as the list of modules around it; null when there is none. */
function findCycle(graph: Map<string, string[]>): string[] | null {
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const visit = (n: string): string[] | null => {
    if (state.get(n) === 'done') return null;
    if (state.get(n) === 'open') return [...path.slice(path.indexOf(n)), n];
    state.set(n, 'open');
    path.push(n);
    for (const d of graph.get(n) ?? []) {
      const c = visit(d);
      if (c) return c;
    }
    path.pop();
    state.set(n, 'done');
    return null;
  };
  for (const n of graph.keys()) {
    const c = visit(n);
    if (c) return c;
  }
  return null;
}

describe('state modules', () => {
  it('finds a cycle when there is one (the check itself)', () => {
    const g = new Map([
      ['a.svelte.ts', ['b.svelte.ts']],
      ['b.svelte.ts', ['c.svelte.ts']],
      ['c.svelte.ts', ['a.svelte.ts']],
    ]);
    expect(findCycle(g)).toEqual(['a.svelte.ts', 'b.svelte.ts', 'c.svelte.ts', 'a.svelte.ts']);
  });

  it('import each other in one direction only', () => {
    const graph = importGraph();
    expect(graph.size).toBeGreaterThan(5);
    expect(findCycle(graph)).toBeNull();
  });

  it('keep the flows on top: no store imports start-up or settings', () => {
    const flows = new Set(['startup.svelte.ts', 'settings.svelte.ts']);
    for (const [file, deps] of importGraph()) {
      if (flows.has(file)) continue;
      expect(deps.filter((d) => flows.has(d)), file).toEqual([]);
    }
  });
});

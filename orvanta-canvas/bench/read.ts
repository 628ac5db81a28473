// Reading speed of the preview's KiCad models on KiCad's own libraries and
// demo projects (read from the system's KiCad installation). A benchmark, not
// a test: it prints figures and checks nothing.
//
//   npm run bench -w orvanta-canvas

import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { Footprint, KicadPCB } from '../src/canvas/kicad/board';
import { log } from '../src/canvas/kicad/parser';
import { KicadSch, KicadSymbolLib } from '../src/canvas/kicad/schematic';
import { listify, type List } from '../src/canvas/kicad/tokenizer';

const KICAD = '/usr/share/kicad';
log.info = () => {};
log.warn = () => {};

const gc = (globalThis as { gc?: () => void }).gc ?? (() => {});
const heap = (): number => process.memoryUsage().heapUsed;
const mb = (bytes: number): string => (bytes / 1e6).toFixed(1);

function filesUnder(dir: string, ext: string): string[] {
  const out: string[] = [];
  const stack = [dir];
  while (stack.length) {
    const d = stack.pop()!;
    if (!existsSync(d)) continue;
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) stack.push(p);
      else if (name.endsWith(ext)) out.push(p);
    }
  }
  return out;
}

type Kind = 'board' | 'symbols' | 'footprint' | 'schematic';

function build(kind: Kind, file: string, list: List): unknown {
  switch (kind) {
    case 'board':
      return new KicadPCB(file, list);
    case 'symbols':
      return new KicadSymbolLib(file, list);
    case 'schematic':
      return new KicadSch(file, list);
    default:
      return new Footprint(list);
  }
}

interface Measure {
  listMs: number;
  buildMs: number;
  cpuMs: number;
  peakHeap: number;
}

/** Processor time of this process in milliseconds (the machine may be shared). */
const cpu = (): number => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
};

/** Best of `runs` reads of one file: tokenize+listify, model build, and the heap they hold at most. */
function measure(kind: Kind, file: string, text: string, runs = 3): Measure {
  let best: Measure = { listMs: Infinity, buildMs: Infinity, cpuMs: 0, peakHeap: 0 };
  for (let i = 0; i < runs; i++) {
    gc();
    const base = heap();
    const c0 = cpu();
    const t0 = performance.now();
    const items = listify(text);
    const t1 = performance.now();
    const afterList = heap();
    // as a read from text does: the single top-level list, else the whole sequence (which then fails)
    const model = build(kind, file, items.length === 1 && Array.isArray(items[0]) ? items[0] : items);
    const t2 = performance.now();
    const c1 = cpu();
    const peak = Math.max(afterList, heap()) - base;
    if (t2 - t0 < best.listMs + best.buildMs) {
      best = { listMs: t1 - t0, buildMs: t2 - t1, cpuMs: c1 - c0, peakHeap: peak };
    }
    if (!model) throw new Error('no model');
  }
  return best;
}

function row(kind: Kind, file: string): string {
  const text = readFileSync(file, 'utf8');
  const m = measure(kind, file, text);
  const total = m.listMs + m.buildMs;
  return [
    kind.padEnd(9),
    `${mb(text.length).padStart(6)} MB`,
    `tokenize+listify ${m.listMs.toFixed(0).padStart(6)} ms`,
    `model ${m.buildMs.toFixed(0).padStart(6)} ms`,
    `${(text.length / 1e6 / (total / 1000)).toFixed(1).padStart(6)} MB/s`,
    `cpu ${m.cpuMs.toFixed(0).padStart(6)} ms`,
    `peak heap ${mb(m.peakHeap).padStart(6)} MB`,
    file.slice(KICAD.length + 1),
  ].join('  ');
}

const largest = (files: string[]): string => files.reduce((a, b) => (statSync(b).size > statSync(a).size ? b : a));

if (!existsSync(join(KICAD, 'footprints'))) {
  console.log(`KiCad stock libraries not found under ${KICAD}: nothing to measure`);
  process.exit(0);
}

const boards = filesUnder(join(KICAD, 'demos'), '.kicad_pcb');
const schematics = filesUnder(join(KICAD, 'demos'), '.kicad_sch');
const symbols = filesUnder(join(KICAD, 'symbols'), '.kicad_sym');
const footprints = filesUnder(join(KICAD, 'footprints'), '.kicad_mod');
if (!(globalThis as { gc?: unknown }).gc) console.log('(run with --expose-gc for steadier heap figures)');

console.log(`Load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
console.log('Largest files (best of 3):');
const kinds: [Kind, string[]][] = [['board', boards], ['symbols', symbols], ['footprint', footprints]];
for (const [kind, files] of kinds) {
  console.log(row(kind, largest(files)));
}

console.log('\nWhole footprint corpus, one core (texts read first; tokenize, listify and build):');
const texts = footprints.map((f) => readFileSync(f, 'utf8'));
const bytes = texts.reduce((n, t) => n + t.length, 0);
for (let pass = 1; pass <= 2; pass++) {
  const c0 = cpu();
  const t0 = performance.now();
  for (const t of texts) new Footprint(t);
  const s = (performance.now() - t0) / 1000;
  const c = (cpu() - c0) / 1000;
  console.log(`  pass ${pass}: ${texts.length} files, ${mb(bytes)} MB in ${s.toFixed(2)} s: ` +
    `${(texts.length / s).toFixed(0)} files/s, ${(bytes / 1e6 / s).toFixed(1)} MB/s ` +
    `(cpu ${c.toFixed(2)} s: ${(texts.length / c).toFixed(0)} files/s)`);
}

console.log('\nTime against size, the ten largest files of all kinds:');
const all: [Kind, string][] = [
  ...boards.map((f) => ['board', f] as [Kind, string]),
  ...schematics.map((f) => ['schematic', f] as [Kind, string]),
  ...symbols.map((f) => ['symbols', f] as [Kind, string]),
  ...footprints.map((f) => ['footprint', f] as [Kind, string]),
];
all.sort((a, b) => statSync(b[1]).size - statSync(a[1]).size);
for (const [kind, file] of all.slice(0, 10)) {
  try {
    console.log(row(kind, file));
  } catch (e) {
    console.log(`${kind}  ${file.slice(KICAD.length + 1)}: ${(e as Error).message.slice(0, 120)}`);
  }
}

console.log('\nTime against size within one kind, every demo board:');
for (const file of [...boards].sort((a, b) => statSync(a).size - statSync(b).size)) {
  try {
    console.log(row('board', file));
  } catch (e) {
    console.log(`board  ${file.slice(KICAD.length + 1)}: ${(e as Error).message.slice(0, 120)}`);
  }
}

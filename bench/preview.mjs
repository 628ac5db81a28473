// Part preview benchmark in headless Chromium: the built preview script (web/build/orvanta-canvas.js)
// drawing parts in an 800 x 600 <ov-part-preview>: KiCad's largest stock footprint and symbol, two small
// stock parts, and the catalog's own samples (tests/fixtures/catalog) converted to KiCad text by the
// page's converter (web/src/kicad), as the page hands them to the element.
//
//   npm run build -w web && node bench/preview.mjs [--runs N] [--only sym|fp] [--case TEXT] [--shots DIR]
//                                                  [--profile DIR] [--script FILE] [--compare FILE]
//
// Prints, per part: text set to first frame (the 30 ms debounce included, and without it), the layer
// toggle to redraw, the frame time of 100 drag moves (median and p95), and when the script had loaded
// and registered the element. Each run is a fresh page.
// On a loaded machine the wall-clock figures wander; the page main thread's CPU time from text set to
// first frame (read from /proc, the test harness's polling included) is steadier for comparisons.
// --profile writes, for each part's first run, a CPU profile (Chromium's CDP profiler) of text set to
// first frame as DIR/NAME.cpuprofile and prints the functions with the most self time in it.
// A benchmark, not a test.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : dflt;
};
// --script FILE measures another build of the preview script (an unminified one reads better in a profile)
const script = resolve(arg('--script', resolve(here, '../web/build/orvanta-canvas.js')));
const KICAD = '/usr/share/kicad';
const runs = Number(arg('--runs', 5));
const shots = arg('--shots', null);
const profiles = arg('--profile', null);
if (!existsSync(script)) throw new Error(`no preview script at ${script} (npm run build -w web)`);
if (!existsSync(KICAD)) {
  console.log(`${KICAD} is absent: nothing to measure`);
  process.exit(0);
}

const largest = (dir, ext) => readdirSync(dir, { recursive: true })
  .filter((f) => f.endsWith(ext)).map((f) => join(dir, f))
  .reduce((a, b) => (statSync(a).size >= statSync(b).size ? a : b));

/** The top-level forms of an s-expression list's body (strings with escapes respected). */
function topForms(text, from) {
  const out = [];
  let depth = 0;
  let start = -1;
  for (let i = from; i < text.length; i++) {
    const c = text[i];
    if (c === '"') {
      for (i++; i < text.length && text[i] !== '"'; i++) if (text[i] === '\\') i++;
    } else if (c === '(') {
      if (depth++ === 0) start = i;
    } else if (c === ')') {
      if (--depth === 0) out.push(text.slice(start, i + 1));
      if (depth < 0) break;
    }
  }
  return out;
}

/** The largest non-derived symbol of all stock libraries, as a library of its own. */
function largestSymbol() {
  let best = null;
  for (const f of readdirSync(join(KICAD, 'symbols')).filter((n) => n.endsWith('.kicad_sym'))) {
    const text = readFileSync(join(KICAD, 'symbols', f), 'utf8');
    const header = text.slice(0, text.indexOf('(symbol '));
    for (const form of topForms(text, text.indexOf('(', 1))) {
      if (!form.startsWith('(symbol ') || /^\(symbol\s+"[^"]*"\s+\(extends/.test(form)) continue;
      if (!best || form.length > best.form.length) best = { file: f, header, form };
    }
  }
  return { name: `${best.file}: ${/^\(symbol\s+"([^"]*)"/.exec(best.form)[1]}`,
    text: `${best.header}${best.form}\n)\n` };
}

/** One symbol of a stock library, as a library of its own. */
function symbolOf(file, name) {
  const text = readFileSync(join(KICAD, 'symbols', file), 'utf8');
  const form = topForms(text, text.indexOf('(', 1)).find((f) => f.startsWith(`(symbol "${name}"`));
  return `${text.slice(0, text.indexOf('(symbol '))}${form}\n)\n`;
}

/** A catalog sample converted to KiCad text by the page's converter. */
const ROOT = resolve(here, '..');
function converted(kind, file) {
  return execFileSync(join(ROOT, 'node_modules/.bin/tsx'),
    [join(ROOT, 'web/src/kicad/cli.ts'), kind, join(ROOT, 'tests/fixtures/catalog', file)],
    { encoding: 'utf8' });
}
const CATALOG = [
  ['fp', 'sot23-npn.footprint.ovfp.json'], ['sym', 'sot23-npn.symbol.ndjson'],
  ['fp', 'soic8-eeprom.footprint.ovfp.json'], ['sym', 'soic8-eeprom.symbol.ndjson'],
  ['fp', 'barreljack-tht.footprint.ovfp.json'], ['fp', 'worked-r0603.footprint.ovfp.json'],
  ['sym', 'worked-opamp.symbol.ndjson'],
];

const fpFile = largest(join(KICAD, 'footprints'), '.kicad_mod');
const sym = largestSymbol();
const only = arg('--only', null);
const pick = arg('--case', null);
const cases = [
  { kind: 'fp', name: fpFile.slice(KICAD.length + 12), text: readFileSync(fpFile, 'utf8') },
  { kind: 'sym', name: sym.name, text: sym.text },
  // parts of the size the catalog serves
  { kind: 'fp', name: 'Resistor_SMD.pretty/R_0603_1608Metric.kicad_mod',
    text: readFileSync(join(KICAD, 'footprints/Resistor_SMD.pretty/R_0603_1608Metric.kicad_mod'), 'utf8') },
  { kind: 'sym', name: 'Device.kicad_sym: R', text: symbolOf('Device.kicad_sym', 'R') },
  ...CATALOG.map(([kind, file]) => ({ kind, name: `catalog ${file}`, text: converted(kind, file) })),
].filter((c) => (!only || c.kind === only) && (!pick || c.name.includes(pick)));

/** The functions with the most self time in a CPU profile, idle time left out. */
function printProfile(name, profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  let total = 0;
  for (let i = 0; i < profile.samples.length; i++) {
    const f = byId.get(profile.samples[i]).callFrame;
    if (f.functionName === '(idle)') continue;
    const dt = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + dt);
    total += dt;
  }
  console.log(`  profile of ${name}: ${fmt(total)} busy; most self time:`);
  for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`    ${fmt(v).padStart(9)}  ${k}`);
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'] });
const ORIGIN = 'https://ov.test';
const pct = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];
const fmt = (x) => `${x.toFixed(1)} ms`;
/** On-CPU nanoseconds of the main thread of every renderer process that descends from this one (Linux). */
function rendererCpu() {
  const out = new Map();
  const parent = (pid) => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
      return 0;
    }
  };
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      let p = Number(pid);
      while (p > 1 && p !== process.pid) p = parent(p);
      if (p !== process.pid) continue;
      out.set(pid, Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]));
    } catch {
      // a process that ended meanwhile
    }
  }
  return out;
}

/** One fresh page drawing one case with one build of the script: its figures. */
async function measure(c, scriptFile, { profile = false, shot = false } = {}) {
  const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
  const body = readFileSync(scriptFile);
  try {
    await page.route(`${ORIGIN}/**`, (route) => (new URL(route.request().url()).pathname === '/orvanta-canvas.js'
      ? route.fulfill({ contentType: 'text/javascript', body })
      : route.fulfill({ contentType: 'text/html', body: '<!doctype html><meta charset="utf-8">' +
        '<script src="/orvanta-canvas.js" defer></script><body style="margin:0">' +
        '<ov-part-preview style="display:block;width:800px;height:600px"></ov-part-preview>' })));
    // The end of the first frame: the macrotask after the canvas is cleared for drawing; the start of the
    // refresh: the moment its 30 ms timer fires.
    await page.addInitScript(() => {
      const w = window;
      const clear = CanvasRenderingContext2D.prototype.fillRect;
      CanvasRenderingContext2D.prototype.fillRect = function (...a) {
        if (w.__t0 !== undefined && w.__frame === undefined) {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => { w.__frame ??= performance.now(); };
          ch.port2.postMessage(0);
        }
        return clear.apply(this, a);
      };
      // the script's load: from navigation start to the element's registration
      const define = customElements.define.bind(customElements);
      customElements.define = (...a) => {
        w.__registered ??= performance.now();
        return define(...a);
      };
      const st = w.setTimeout;
      w.setTimeout = (fn, ms, ...rest) => st((...x) => {
        if (ms === 30 && w.__t0 !== undefined) w.__fired ??= performance.now();
        fn(...x);
      }, ms, ...rest);
    });
    await page.goto(`${ORIGIN}/`);
    await page.waitForFunction(() => !!customElements.get('ov-part-preview'));
    await page.waitForTimeout(100);
    const cdp = profile ? await page.context().newCDPSession(page) : null;
    if (cdp) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 50 });
      await cdp.send('Profiler.start');
    }
    const cpu0 = rendererCpu();
    await page.evaluate(([kind, text]) => {
      const el = document.querySelector('ov-part-preview');
      el.setAttribute('kind', kind);
      window.__t0 = performance.now();
      el.textContent = text;
    }, [c.kind, c.text]);
    // the first frame, or a message other than the empty element's
    await page.waitForFunction(() => {
      const msg = document.querySelector('ov-part-preview').shadowRoot.querySelector('.msg')?.textContent;
      return window.__frame !== undefined || (msg !== undefined && msg !== 'No preview data');
    }, null, { timeout: 120000 });
    const cpu1 = rendererCpu();
    // the page's main thread: the renderer main thread that worked most meanwhile
    const cpu = Math.max(0, ...[...cpu1].map(([pid, ns]) => (ns - (cpu0.get(pid) ?? 0)) / 1e6));
    if (cdp) {
      const { profile: p } = await cdp.send('Profiler.stop');
      mkdirSync(profiles, { recursive: true });
      writeFileSync(join(profiles, `${c.name.replace(/\W+/g, '_')}.cpuprofile`), JSON.stringify(p));
      printProfile(c.name, p);
      await cdp.detach();
    }
    const [first, work, registered] = await page.evaluate(() =>
      [window.__frame - window.__t0, window.__frame - window.__fired, window.__registered]);
    const err = await page.evaluate(() =>
      document.querySelector('ov-part-preview').shadowRoot.querySelector('.msg')?.textContent ?? null);
    if (err) throw new Error(`${c.name}: ${err}`);
    if (shot) {
      mkdirSync(shots, { recursive: true });
      await page.locator('ov-part-preview').screenshot({ path: join(shots, `${c.name.replace(/\W+/g, '_')}.png`) });
    }
    let toggle = null;
    if (c.kind === 'fp') {
      toggle = await page.evaluate(() => {
        const row = document.querySelector('ov-part-preview').shadowRoot.querySelector('.ov-layer-row');
        const t0 = performance.now();
        row.click();
        return performance.now() - t0;
      });
    }
    // 100 drag moves with real input. A move updates the camera in its event and the canvas is drawn in
    // the next animation frame: a frame's time is the handling of the moves since the last frame plus
    // that frame's drawing.
    await page.evaluate(() => {
      window.__moves = [];
      window.__handling = 0;
      document.addEventListener('pointermove', () => { window.__m0 = performance.now(); }, true);
      document.addEventListener('pointermove', () => { window.__handling += performance.now() - window.__m0; });
      const raf = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (fn) => raf((ts) => {
        const t0 = performance.now();
        fn(ts);
        if (window.__handling > 0) {
          window.__moves.push(window.__handling + performance.now() - t0);
          window.__handling = 0;
        }
      });
    });
    const box = await page.locator('ov-part-preview canvas').boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let i = 1; i <= 100; i++) await page.mouse.move(x + (i % 20) * 3, y + (i % 7) * 3);
    await page.mouse.up();
    const moves = await page.evaluate(() => window.__moves);
    return { first, work, cpu, registered, toggle, moves };
  } finally {
    await page.close();
  }
}

// --compare FILE: a second build measured in the same runs, alternating page by page with the first
const builds = [script, ...(arg('--compare') ? [resolve(arg('--compare'))] : [])];
try {
  for (const c of cases) {
    const all = builds.map(() => ({ first: [], work: [], cpu: [], registered: [], toggles: [], moves: [] }));
    for (let run = 0; run < runs; run++) {
      for (const [b, file] of builds.entries()) {
        const r = await measure(c, file, { profile: !!profiles && run === 0 && b === 0, shot: !!shots && run === 0 && b === 0 });
        const m = all[b];
        m.first.push(r.first);
        m.work.push(r.work);
        m.cpu.push(r.cpu);
        m.registered.push(r.registered);
        if (r.toggle !== null) m.toggles.push(r.toggle);
        m.moves.push(...r.moves);
      }
    }
    console.log(`${c.kind} ${c.name} (${(c.text.length / 1024).toFixed(0)} KiB), ${runs} runs:`);
    for (const [b, m] of all.entries()) {
      const tag = builds.length > 1 ? `  [${b === 0 ? 'script' : 'compare'}]` : '';
      console.log(`${tag}  text set to first frame: median ${fmt(pct(m.first, 0.5))}, max ${fmt(Math.max(...m.first))} ` +
        `(debounce included); without the debounce median ${fmt(pct(m.work, 0.5))}, max ${fmt(Math.max(...m.work))}; ` +
        `page main thread on CPU meanwhile median ${fmt(pct(m.cpu, 0.5))}`);
      if (m.toggles.length) console.log(`${tag}  layer toggle to redraw: median ${fmt(pct(m.toggles, 0.5))}, ` +
        `max ${fmt(Math.max(...m.toggles))}`);
      console.log(`${tag}  script loaded and element registered: median ${fmt(pct(m.registered, 0.5))} ` +
        'after navigation start');
      console.log(`${tag}  pan frame (${m.moves.length} frames): median ${fmt(pct(m.moves, 0.5))}, ` +
        `p95 ${fmt(pct(m.moves, 0.95))}`);
    }
  }
} finally {
  await browser.close();
}

// Part preview benchmark in headless Chromium: the built preview script (web/build/orvanta-canvas.js)
// drawing KiCad's largest stock footprint and symbol in an 800 x 600 <ov-part-preview>.
//
//   npm run build -w web && node bench/preview.mjs [--runs N] [--shots DIR]
//
// Prints, per part: text set to first frame (the 30 ms debounce included, and without it), the layer
// toggle to redraw, and the frame time of 100 drag moves (median and p95). A benchmark, not a test.
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const script = resolve(here, '../web/build/orvanta-canvas.js');
const KICAD = '/usr/share/kicad';
const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : dflt;
};
const runs = Number(arg('--runs', 5));
const shots = arg('--shots', null);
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

const fpFile = largest(join(KICAD, 'footprints'), '.kicad_mod');
const sym = largestSymbol();
const only = arg('--only', null);
const cases = [
  { kind: 'fp', name: fpFile.slice(KICAD.length + 12), text: readFileSync(fpFile, 'utf8') },
  { kind: 'sym', name: sym.name, text: sym.text },
  // parts of the size the catalog serves
  { kind: 'fp', name: 'Resistor_SMD.pretty/R_0603_1608Metric.kicad_mod',
    text: readFileSync(join(KICAD, 'footprints/Resistor_SMD.pretty/R_0603_1608Metric.kicad_mod'), 'utf8') },
  { kind: 'sym', name: 'Device.kicad_sym: R', text: symbolOf('Device.kicad_sym', 'R') },
].filter((c) => !only || c.kind === only);

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'] });
const ORIGIN = 'https://ov.test';
const pct = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];
const fmt = (x) => `${x.toFixed(1)} ms`;
try {
  for (const c of cases) {
    const first = [];
    const work = [];
    const toggles = [];
    let moves = [];
    for (let run = 0; run < runs; run++) {
      const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
      await page.route(`${ORIGIN}/**`, (route) => (new URL(route.request().url()).pathname === '/orvanta-canvas.js'
        ? route.fulfill({ contentType: 'text/javascript', body: readFileSync(script) })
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
        const st = w.setTimeout;
        w.setTimeout = (fn, ms, ...rest) => st((...x) => {
          if (ms === 30 && w.__t0 !== undefined) w.__fired ??= performance.now();
          fn(...x);
        }, ms, ...rest);
      });
      await page.goto(`${ORIGIN}/`);
      await page.waitForFunction(() => !!customElements.get('ov-part-preview'));
      await page.waitForTimeout(100);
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
      const t = await page.evaluate(() => [window.__frame - window.__t0, window.__frame - window.__fired]);
      first.push(t[0]);
      work.push(t[1]);
      const err = await page.evaluate(() =>
        document.querySelector('ov-part-preview').shadowRoot.querySelector('.msg')?.textContent ?? null);
      if (err) throw new Error(`${c.name}: ${err}`);
      if (shots && run === 0) {
        mkdirSync(shots, { recursive: true });
        await page.locator('ov-part-preview').screenshot({ path: join(shots, `${c.name.replace(/\W+/g, '_')}.png`) });
      }
      if (c.kind === 'fp') {
        toggles.push(await page.evaluate(() => {
          const row = document.querySelector('ov-part-preview').shadowRoot.querySelector('.ov-layer-row');
          const t0 = performance.now();
          row.click();
          return performance.now() - t0;
        }));
      }
      // 100 drag moves with real input; each move's frame is drawn inside its event dispatch
      await page.evaluate(() => {
        window.__moves = [];
        document.addEventListener('pointermove', () => { window.__m0 = performance.now(); }, true);
        document.addEventListener('pointermove', () => window.__moves.push(performance.now() - window.__m0));
      });
      const box = await page.locator('ov-part-preview canvas').boundingBox();
      const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let i = 1; i <= 100; i++) await page.mouse.move(x + (i % 20) * 3, y + (i % 7) * 3);
      await page.mouse.up();
      moves = moves.concat(await page.evaluate(() => window.__moves));
      await page.close();
    }
    console.log(`${c.kind} ${c.name} (${(c.text.length / 1024).toFixed(0)} KiB), ${runs} runs:`);
    console.log(`  text set to first frame: median ${fmt(pct(first, 0.5))}, max ${fmt(Math.max(...first))} ` +
      `(debounce included); without the debounce median ${fmt(pct(work, 0.5))}, max ${fmt(Math.max(...work))}`);
    if (toggles.length) console.log(`  layer toggle to redraw: median ${fmt(pct(toggles, 0.5))}, ` +
      `max ${fmt(Math.max(...toggles))}`);
    console.log(`  pan frame (${moves.length} moves): median ${fmt(pct(moves, 0.5))}, p95 ${fmt(pct(moves, 0.95))}`);
  }
} finally {
  await browser.close();
}

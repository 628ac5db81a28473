// Part detail benchmark: the real app (a test build, so that WebDriver can
// drive it) with the demo library installed and the local parts API serving
// its part data at loopback, under a display of its own (bench/detail.sh runs
// it under xvfb-run). Reports:
//   - a click on a result row to its detail painted (the detail in the
//     document, then the frame after), for a part not seen before (the detail
//     fetched from the parts API) and for one seen before (the native cache);
//   - a click on the 3D tab to the first frame that shows the model, for the
//     demo part with the largest STEP model: once per session with the model
//     view's chunk and WebAssembly still to load, and again on another part of
//     the same package once they are loaded; and that model's get_part_step
//     answer alone (the parts API fetch and the command channel); and the
//     first frame of a small model (SOT-23) once the chunk is loaded;
//   - the size of what the first page load fetches (index.html and what it
//     names) against the 3D tab's own files (the model view's chunk and the
//     WebAssembly file), from the page's build output in web/build.
//
//   OV_APP=build/orvanta-parts node bench/detail.mjs --library FILE [--runs N]
import { execFileSync, spawn } from 'node:child_process';
import {
  copyFileSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startSession } from '../tests/app/webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : dflt;
};
const library = resolve(opt('--library', ''));
const runs = Number(opt('--runs', '3'));
const app = resolve(process.env.OV_APP ?? 'build/orvanta-parts');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// No demo package has a model of about 1 MB: the third part of the largest
// package is served this one instead (a rule of the parts API stand-in).
const BIG_PACKAGE = 'LQFP-256(28x28)';

// The package whose generated model is the largest, and two in-stock parts
// of it with a model, by the parts API's own model generator.
const pick = execFileSync('python3', ['-c', `
import base64, gzip, json, sqlite3, sys
BIG_PACKAGE = ${JSON.stringify(BIG_PACKAGE)}
sys.path.insert(0, ${JSON.stringify(join(here, '../tools/parts-api'))})
import stepgen
con = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
pkgs = [r[0] for r in con.execute("SELECT DISTINCT package FROM parts WHERE has_model AND stock > 0")]
size, pkg = max((len(stepgen.step_text(p)), p) for p in pkgs)
parts = con.execute("SELECT lcsc, mfr FROM parts WHERE has_model AND stock > 0 AND package = ? AND mfr != ''"
                    " ORDER BY lcsc LIMIT 3", (pkg,)).fetchall()
small = con.execute("SELECT lcsc, mfr FROM parts WHERE has_model AND stock > 0 AND package = 'SOT-23' AND mfr != ''"
                    " ORDER BY lcsc LIMIT 1").fetchone()
big = stepgen.step_text(BIG_PACKAGE)
print(json.dumps({"package": pkg, "size": size, "parts": parts, "small": small,
                  "small_size": len(stepgen.step_text("SOT-23")), "big_size": len(big),
                  "big_gzip_base64": base64.b64encode(gzip.compress(big.encode("ascii"), mtime=0)).decode()}))
`, library], { encoding: 'utf8' });
const largest = JSON.parse(pick);

const scratch = mkdtempSync(join(tmpdir(), 'ov-detail-bench-'));
const home = join(scratch, 'home');
const data = join(home, '.local/share/orvanta-parts');
const apiRoot = join(scratch, 'api');
mkdirSync(data, { recursive: true });
mkdirSync(apiRoot, { recursive: true });
for (const dir of [data, apiRoot]) {
  const target = join(dir, 'ov-catalog.sqlite3');
  try {
    linkSync(library, target);
  } catch {
    copyFileSync(library, target);
  }
}
const bigPart = largest.parts[2];
writeFileSync(join(apiRoot, 'rules.json'),
  JSON.stringify({ [`/step/${bigPart[0]}`]: { body_base64: largest.big_gzip_base64 } }));
writeFileSync(join(data, 'config.json'), JSON.stringify({ installed_libraries: ['ov-catalog'] }, null, 2));
const api = spawn('python3', [join(here, '../tools/parts-api/server.py'), '--root', apiRoot, '--exit-with-stdin'],
  { stdio: ['pipe', 'pipe', 'inherit'] });
const port = await new Promise((ok) => api.stdout.once('data', (d) => ok(Number(String(d).split('\n')[0]))));
const env = {
  ...process.env,
  HOME: home,
  XDG_DATA_HOME: join(home, '.local/share'),
  XDG_CONFIG_HOME: join(home, '.config'),
  XDG_CACHE_HOME: join(home, '.cache'),
  OV_API_BASE: `http://127.0.0.1:${port}`,
  OV_LOG: 'warn',
};

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${q(0.5).toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms (n=${s.length})`;
};

async function until(s, what, script, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await s.execute(script)) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}\n${s.driverOutput().slice(-3000)}`);
    await sleep(20);
  }
}

async function search(s, query, lcsc = null) {
  const box = await s.find('#search-input');
  await s.type(box, '\uE009a\uE000\uE003');
  await sleep(100);
  await s.type(box, query);
  const row = lcsc === null ? '.row' : `.row[data-lcsc="${lcsc}"]`;
  await until(s, `rows of "${query}"`, `return !!document.querySelector('${row}')
    && !document.querySelector('[data-testid="search-spinner"]')`);
  await sleep(200);
}

// Clicks the row of a part and answers the milliseconds to its detail painted.
function selectRow(s, lcsc) {
  return s.executeAsync(`const [lcsc, done] = arguments;
    const row = document.querySelector('.row[data-lcsc="' + lcsc + '"]');
    const want = row.querySelector('.pn').textContent.trim();
    const t0 = performance.now();
    row.click();
    const poll = () => {
      const d = document.querySelector('[data-testid="detail"]');
      const shown = d && d.dataset.loading === 'false' && d.querySelector('dl')
        && [...d.querySelectorAll('dd')].some((e) => e.textContent.trim() === want);
      if (!shown) return requestAnimationFrame(poll);
      requestAnimationFrame(() => done(performance.now() - t0));
    };
    poll();`, [lcsc]);
}

// Clicks the 3D tab and answers the milliseconds to the first frame whose
// canvas differs from the background.
function openModel(s) {
  return s.executeAsync(`const done = arguments[0];
    const t0 = performance.now();
    document.querySelector('.tabs button:nth-child(4)').click();
    const c = document.createElement('canvas');
    const frame = () => {
      const gl = document.querySelector('[data-testid="model-view"] canvas');
      if (performance.now() - t0 > 120000) return done(-1);
      if (!gl || document.querySelector('[data-testid="model-box"] .spinner')) return requestAnimationFrame(frame);
      c.width = gl.width; c.height = gl.height;
      const ctx = c.getContext('2d', { willReadFrequently: true });
      ctx.drawImage(gl, 0, 0);
      const px = ctx.getImageData(0, 0, c.width, c.height).data;
      for (let i = 0; i < px.length; i += 64)
        if (Math.abs(px[i] - 0x15) + Math.abs(px[i + 1] - 0x17) + Math.abs(px[i + 2] - 0x1c) > 24)
          return done(performance.now() - t0);
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);`);
}

const backToDetails = (s) => s.execute(`document.querySelector('.tabs button:nth-child(1)').click()`);

const miss = [];
const hit = [];
const coldModel = [];
const warmModel = [];
const stepAnswer = [];
const smallModel = [];
const bigModel = [];
try {
  for (let r = 0; r < runs; r++) {
    const s = await startSession({ app, env });
    try {
      // A large model may take longer than WebDriver's default 30 s script limit.
      await s.cmd('POST', '/timeouts', { script: 180000 });
      await until(s, 'the main screen', `return !!document.querySelector('[data-screen="main"]')`);
      // Selection: pairs of parts not seen before, then the first of each pair again.
      await search(s, 'Bipolar Transistor');
      const lcscs = await s.execute(`return [...document.querySelectorAll('.row')].slice(0, 20)
        .map((e) => e.dataset.lcsc)`);
      for (let i = 0; i + 1 < lcscs.length; i += 2) {
        miss.push(await selectRow(s, lcscs[i]));
        miss.push(await selectRow(s, lcscs[i + 1]));
        hit.push(await selectRow(s, lcscs[i]));
      }
      // 3D: the largest model, with the chunk still to load, then another part of it.
      const [[first, firstMpn], [second, secondMpn]] = largest.parts;
      await search(s, firstMpn, first);
      await selectRow(s, first);
      const cold = await openModel(s);
      if (cold < 0) throw new Error('no model frame within 120 s');
      coldModel.push(cold);
      await backToDetails(s);
      await search(s, secondMpn, second);
      await selectRow(s, second);
      const warm = await openModel(s);
      if (warm < 0) throw new Error('no model frame within 120 s');
      warmModel.push(warm);
      // A small model, the chunk loaded.
      await backToDetails(s);
      await search(s, largest.small[1], largest.small[0]);
      await selectRow(s, largest.small[0]);
      const small = await openModel(s);
      if (small < 0) throw new Error('no model frame within 120 s');
      smallModel.push(small);
      // The ~1 MB model, the chunk loaded.
      await backToDetails(s);
      await search(s, bigPart[1], bigPart[0]);
      await selectRow(s, bigPart[0]);
      const big = await openModel(s);
      if (big < 0) throw new Error('no model frame within 120 s');
      bigModel.push(big);
      // The model's STEP text alone, through the command channel (no page cache).
      stepAnswer.push(await s.executeAsync(`const [lcsc, done] = arguments; const t0 = performance.now();
        window.__OV__.invoke('get_part_step', { lcsc, source: 'jlc' }).then(() => done(performance.now() - t0));`,
      [Number(first)]));
    } finally {
      await s.close();
    }
  }
  // What the first load fetches: the page and what it names; the 3D tab's
  // own: the model view's chunk and the WebAssembly file.
  const dist = join(here, '../web/build');
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const first = ['index.html', ...[...html.matchAll(/(?:src|href)="\/([^"]+)"/g)].map((m) => m[1])];
  const assets = join(dist, '_app/immutable');
  const model = readdirSync(assets).filter((n) => /^(viewer|reader\.worker)-.*\.js$|\.wasm$/.test(n)).map((n) => `_app/immutable/${n}`);
  const size = (n) => statSync(join(dist, n)).size;
  const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
  const list = (names) => `${names.length} files, ${kib(names.reduce((a, n) => a + size(n), 0))} (`
    + `${names.map((n) => `${basename(n)} ${kib(size(n))}`).join(', ')})`;
  console.log(`detail benchmark, library ${basename(library)}, ${runs} runs, parts API at loopback`);
  console.log(`  row click to detail painted, part not seen before (fetched):  ${stats(miss)}`);
  console.log(`  row click to detail painted, part seen before (cache hit):    ${stats(hit)}`);
  console.log(`  largest demo model: package ${largest.package}, ${kib(largest.size)} of STEP`);
  console.log(`  get_part_step answer for that model (API fetch and channel):  ${stats(stepAnswer)}`);
  console.log(`  3D tab click to first model frame, first use (chunk loads):   ${stats(coldModel)}`);
  console.log(`  3D tab click to first model frame, chunk loaded:              ${stats(warmModel)}`);
  const small = `SOT-23 (${kib(largest.small_size)})`;
  console.log(`  3D tab click to first model frame, ${small}, chunk loaded: ${stats(smallModel)}`);
  const big = `${BIG_PACKAGE} (${kib(largest.big_size)})`;
  console.log(`  3D tab click to first model frame, ${big}, chunk loaded: ${stats(bigModel)}`);
  console.log(`  first page load: ${list(first)}`);
  console.log(`  loaded by the 3D tab only: ${list(model)}`);
} finally {
  api.stdin.end();
  rmSync(scratch, { recursive: true, force: true });
}

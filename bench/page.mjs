// Page benchmark: the real app (a test build, so that WebDriver can drive
// it) with one parts library installed, under a display of its own
// (bench/page.sh runs it under xvfb-run). Reports, per library:
//   - process start to the main screen painted;
//   - a key press in the search box to the first page of results painted,
//     split into the debounce (key press to the search sent), the native
//     answer, and the answer to the rows painted;
//   - scrolling to the end of the list to the next page painted;
//   - the longest answer of a cheap command sent every 20 ms while a search
//     runs (how long the window stops answering).
//
//   OV_APP=build/orvanta-parts node bench/page.mjs --library FILE [--runs N]
import { spawn } from 'node:child_process';
import { copyFileSync, linkSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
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
const runs = Number(opt('--runs', '5'));
const queries = ['10k', '100n', 'stm', '0603', 'usb'];
const app = resolve(process.env.OV_APP ?? 'build/orvanta-parts');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A data directory with the library installed, and the local parts API
// listing it (start-up asks for the list of libraries).
const scratch = mkdtempSync(join(tmpdir(), 'ov-page-bench-'));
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

// In the page: wraps the command channel to time the search, watches the
// list for the new rows and waits for the frame that paints them.
const INSTRUMENT = `
  if (!window.__bench) {
    const real = window.__OV__.invoke.bind(window.__OV__);
    window.__bench = { sent: 0, answered: 0 };
    window.__OV__.invoke = (cmd, a) => {
      const p = real(cmd, a);
      if (cmd === 'search_parts') {
        window.__bench.sent = performance.now();
        p.then(() => { window.__bench.answered = performance.now(); }, () => {});
      }
      return p;
    };
  }`;

async function measureStart() {
  const t0 = performance.now();
  const s = await startSession({ app, env });
  for (;;) {
    const on = await s.execute(`return !!document.querySelector('[data-screen="main"]')`);
    if (on) break;
    await sleep(10);
  }
  const total = performance.now() - t0;
  // The page's own view: navigation start to the frame after the main screen appeared.
  const inPage = await s.execute(`return performance.now()`);
  return { s, total, inPage };
}

async function measureQuery(s, query) {
  await s.execute(INSTRUMENT);
  // Back to an empty box and no results, then type the query in one go.
  await s.execute(`const i = document.getElementById('search-input'); i.value = ''; i.dispatchEvent(new Event('input'));`);
  await sleep(400);
  await s.execute(`
    window.__bench.sent = 0; window.__bench.answered = 0; window.__bench.painted = 0; window.__bench.slowest = 0;
    const input = document.getElementById('search-input');
    input.addEventListener('input', () => { window.__bench.key = performance.now(); }, { once: true, capture: true });
    const done = () => requestAnimationFrame(() => requestAnimationFrame(() => { window.__bench.painted = performance.now(); }));
    const obs = new MutationObserver(() => {
      if (window.__bench.answered && document.querySelector('.row')) { obs.disconnect(); done(); }
    });
    obs.observe(document.body, { childList: true, subtree: true });
    // A cheap command every 20 ms: its longest answer is how long the window stood still.
    const ping = setInterval(() => {
      const t = performance.now();
      window.__OV__.invoke('get_app_config', {}).then(() => {
        window.__bench.slowest = Math.max(window.__bench.slowest, performance.now() - t);
      });
      if (window.__bench.painted) clearInterval(ping);
    }, 20);`);
  await s.type(await s.find('#search-input'), query);
  for (;;) {
    const b = await s.execute('return window.__bench');
    if (b.painted) return b;
    await sleep(10);
  }
}

async function measureScroll(s) {
  await s.execute(`
    window.__bench.scrolled = 0; window.__bench.more = 0;
    const before = document.querySelectorAll('.row').length;
    const obs = new MutationObserver(() => {
      if (document.querySelectorAll('.row').length > before) {
        obs.disconnect();
        requestAnimationFrame(() => requestAnimationFrame(() => { window.__bench.more = performance.now(); }));
      }
    });
    obs.observe(document.body, { childList: true, subtree: true });
    const l = document.querySelector('[data-testid="result-list"]');
    window.__bench.scrolled = performance.now();
    l.scrollTo(0, l.scrollHeight);`);
  for (let i = 0; i < 500; i++) {
    const b = await s.execute('return window.__bench');
    if (b.more) return b.more - b.scrolled;
    await sleep(10);
  }
  return null;
}

const start = [];
const debounce = [];
const native = [];
const paint = [];
const total = [];
const scroll = [];
const stall = [];
try {
  for (let r = 0; r < runs; r++) {
    const { s, total: t } = await measureStart();
    start.push(t);
    try {
      for (const q of queries) {
        const b = await measureQuery(s, q);
        debounce.push(b.sent - b.key);
        native.push(b.answered - b.sent);
        paint.push(b.painted - b.answered);
        total.push(b.painted - b.sent);
        stall.push(b.slowest);
        const more = await measureScroll(s);
        if (more !== null) scroll.push(more);
      }
    } finally {
      await s.close();
    }
  }
  console.log(`page benchmark, library ${basename(library)}, ${runs} runs, queries ${queries.join(', ')}`);
  console.log(`  start to main screen shown (process start, polled every 10 ms): ${stats(start)}`);
  console.log(`  key press to search sent (the debounce):                   ${stats(debounce)}`);
  console.log(`  search sent to answer (native query and channel):          ${stats(native)}`);
  console.log(`  answer to rows painted:                                    ${stats(paint)}`);
  console.log(`  debounce fired to first page painted:                      ${stats(total)}`);
  console.log(`  scroll to next page painted:                               ${scroll.length ? stats(scroll) : 'no next page'}`);
  console.log(`  longest answer of a command sent while a search ran:       ${stats(stall)}`);
} finally {
  api.stdin.end();
  rmSync(scratch, { recursive: true, force: true });
}

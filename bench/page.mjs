// Page benchmark: the real app (a test build, so that WebDriver can drive
// it) with one parts library installed, under a display of its own
// (bench/page.sh runs it under xvfb-run). Reports, per library:
//   - start to the main screen shown (from the WebDriver session request, and
//     on the page's own clock from its navigation start);
//   - a key press in the search box to the first page of results painted,
//     split into the debounce (key press to the search sent, seen by the
//     search box's spinner), the answer (sent to the rows in the document)
//     and the rows painted (the frame after); besides, the rows drawn: the
//     first task after the frame that has them (what comes after that frame,
//     such as the facet columns, does not count there);
//   - scrolling to the end of the list to the next page painted;
//   - the longest answer of a cheap command sent every 20 ms while a search
//     runs (how long the window stops answering).
// The search figures are reported twice: for the first search after start
// (the first query of each run, typed as soon as the main screen shows) and
// for the steady state (the other queries of the run).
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
// Queries with rows in the generated libraries.
const queries = ['10k', '100n', '0603', 'resistor', 'capacitor'];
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
// The index the stand-in builds from the library counts its parts on every
// request (a third of a second at a million parts), where the parts API
// serves a file: it is built once here and served as that file, so that the
// start-up figures are the app's own.
writeFileSync(join(apiRoot, 'metadata.json'), await (await fetch(`http://127.0.0.1:${port}/metadata.json`)).text());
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

async function measureStart() {
  const t0 = performance.now();
  const s = await startSession({ app, env });
  let inPage = 0;
  for (;;) {
    // The page's own clock: from its navigation start to the poll that saw
    // the main screen; and (read later, so that the first search is still
    // typed at once) the frame after the one that drew it. That frame is
    // counted from the moment the main screen entered the document, which an
    // observer set by an earlier poll sees; a poll that finds it already
    // there can only count from itself.
    inPage = await s.execute(`const main = () => document.querySelector('[data-screen="main"]');
      const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => {
        window.__benchMainPainted = performance.now();
      }));
      if (!main()) {
        if (!window.__benchMainWatch) {
          const watch = new MutationObserver(() => {
            if (!main()) return;
            watch.disconnect();
            painted();
          });
          watch.observe(document.documentElement,
            { childList: true, subtree: true, attributes: true, attributeFilter: ['data-screen'] });
          window.__benchMainWatch = watch;
        }
        return 0;
      }
      const t = performance.now();
      if (!window.__benchMainWatch) painted();
      return t;`);
    if (inPage) break;
    await sleep(10);
  }
  const total = performance.now() - t0;
  return { s, total, inPage };
}

async function measureQuery(s, query, afterStart) {
  // The first search after start is typed at once; the others go back to an
  // empty box and no results first, then type the query in one go.
  if (!afterStart) {
    await s.type(await s.find('#search-input'), '\uE009a\uE000\uE003');
    for (let i = 0; ; i++) {
      const idle = await s.execute(
        `return !document.querySelector('.row') && !document.querySelector('[data-testid="search-spinner"]')`);
      if (idle) break;
      if (i > 1000) throw new Error(`the list did not empty\n${s.driverOutput().slice(-3000)}`);
      await sleep(10);
    }
    await sleep(300);
  }
  await s.execute(`
    // The search box's spinner shows from the moment the search is sent; the
    // rows enter the document when its answer is in.
    window.__bench = { key: 0, sent: 0, answered: 0, drawn: 0, painted: 0, slowest: 0 };
    const input = document.getElementById('search-input');
    // The last key press starts the debounce.
    const onKey = () => { window.__bench.key = performance.now(); };
    input.addEventListener('input', onKey, { capture: true });
    window.__bench.stopKeys = () => input.removeEventListener('input', onKey, { capture: true });
    const done = () => requestAnimationFrame(() => {
      setTimeout(() => { window.__bench.drawn = performance.now(); }, 0);
      requestAnimationFrame(() => { window.__bench.painted = performance.now(); });
    });
    const obs = new MutationObserver(() => {
      const b = window.__bench;
      if (!b.sent && document.querySelector('[data-testid="search-spinner"]')) b.sent = performance.now();
      if (b.sent && !b.answered && document.querySelector('.row')) {
        b.answered = performance.now();
        b.stopKeys();
        obs.disconnect();
        done();
      }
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
  for (let i = 0; ; i++) {
    const b = await s.execute('return window.__bench');
    if (b.painted && b.drawn) return b;
    if (i > 3000) throw new Error(`no rows for "${query}": ${JSON.stringify(b)}`);
    await sleep(10);
  }
}

async function measureScroll(s) {
  if (!(await s.execute(`return !!document.querySelector('.sentinel')`))) return null;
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
  // A list that fits in one page has no next page.
  for (let i = 0; i < 500; i++) {
    const b = await s.execute('return window.__bench');
    if (b.more) return b.more - b.scrolled;
    await sleep(10);
  }
  return null;
}

// One set of search figures: the first search after start, or the steady state.
const figures = () => ({ debounce: [], native: [], paint: [], total: [], drawn: [], drawnTotal: [], scroll: [], stall: [] });
const first = figures();
const steady = figures();
const start = [];
const startInPage = [];
const startPainted = [];
try {
  for (let r = 0; r < runs; r++) {
    const { s, total: t, inPage } = await measureStart();
    start.push(t);
    startInPage.push(inPage);
    try {
      for (const [i, q] of queries.entries()) {
        const f = i === 0 ? first : steady;
        const b = await measureQuery(s, q, i === 0);
        if (i === 0) startPainted.push(await s.execute('return window.__benchMainPainted ?? 0'));
        f.debounce.push(b.sent - b.key);
        f.native.push(b.answered - b.sent);
        f.paint.push(b.painted - b.answered);
        f.total.push(b.painted - b.sent);
        f.drawn.push(b.drawn - b.answered);
        f.drawnTotal.push(b.drawn - b.sent);
        f.stall.push(b.slowest);
        const more = await measureScroll(s);
        if (more !== null) f.scroll.push(more);
      }
    } finally {
      await s.close();
    }
  }
  const line = (xs) => (xs.length ? stats(xs) : 'none');
  console.log(`page benchmark, library ${basename(library)}, ${runs} runs, queries ${queries.join(', ')}`);
  console.log(`  session start (driver and app) to main screen, polled: ${stats(start)}`);
  console.log(`  page's own clock at that moment (navigation start on): ${stats(startInPage)}`);
  console.log(`  page's own clock when the main screen was painted:     ${stats(startPainted)}`);
  for (const [name, f] of [['first search after start', first], ['steady state', steady]]) {
    console.log(`  ${name}:`);
    console.log(`    last key press to search sent (the debounce):               ${line(f.debounce)}`);
    console.log(`    search sent to rows in the document (native query, channel): ${line(f.native)}`);
    console.log(`    rows in the document to painted:                             ${line(f.paint)}`);
    console.log(`    debounce fired to first page painted:                        ${line(f.total)}`);
    console.log(`    rows in the document to drawn (task after their frame):     ${line(f.drawn)}`);
    console.log(`    debounce fired to first page drawn:                          ${line(f.drawnTotal)}`);
    console.log(`    scroll to next page painted:                                 ${line(f.scroll)}`);
    console.log(`    longest answer of a command sent while a search ran:         ${line(f.stall)}`);
  }
} finally {
  api.stdin.end();
  rmSync(scratch, { recursive: true, force: true });
}

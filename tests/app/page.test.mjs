// Real-app tests of the main screen in the test build, driven through
// WebKitWebDriver: the start-up without the parts API (an installed library
// is searched offline), the endless result list, the toolbar's window drag
// region pressed with the real X pointer (XTest), and a search of words the
// full-text syntax refuses with the package list beside its rows.
//
//   OV_APP=/path/to/orvanta-parts xvfb-run -a node tests/app/page.test.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  demoLibrary, homeEnv, installLibrary, removeScratch, runCases, shot, startStandIn, until, withoutDesktopSession,
} from './support.mjs';
import { startSession } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const app = resolve(process.env.OV_APP ?? 'build-win-test/orvanta-parts');
if (!existsSync(app)) {
  console.log(`no app at ${app} (build it with -DOV_TEST_BUILD=ON)`);
  console.log('0 passed, 1 failed');
  process.exit(1);
}

const buildDir = dirname(app);
const shots = join(buildDir, 'app-test', 'shots');
const home = mkdtempSync(join(tmpdir(), 'ov-page-'));
const apiRoot = join(buildDir, 'app-test', 'page-api');
mkdirSync(apiRoot, { recursive: true });
demoLibrary(buildDir, apiRoot);
// The library is installed from the parts API, which then goes away: every
// call to it is refused from here on.
const api = await startStandIn('parts-api/server.py', ['--root', apiRoot]);
await installLibrary(home, api.base, apiRoot);
api.stop();
await until('the parts API to stop', async () => {
  try {
    await fetch(`${api.base}/metadata.json`);
    return false;
  } catch {
    return true;
  }
});

const env = withoutDesktopSession({
  ...process.env,
  ...homeEnv(home),
  OV_API_BASE: api.base,
  OV_UPDATE_ENDPOINT: `${api.base}/releases/latest.json`,
});

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
let s;

const present = (css) => s.execute('return !!document.querySelector(arguments[0])', [css]);
const rowCount = () => s.execute(`return document.querySelectorAll('.row').length`);
const resultCount = () => s.execute(`return document.querySelector('[data-testid="result-count"]')?.textContent ?? ''`);
const rect = (css) => s.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };`, [css]);

const textOf = (css) => s.execute(`return document.querySelector(arguments[0])?.textContent?.trim() ?? null`, [css]);
const refused = /127\.0\.0\.1|connect|refused/i;

test('offline with a library installed: the main screen, the local catalog searched, the failures named',
  async () => {
    await until('the main screen', () => present('[data-screen="main"]'), 30000);
    await until('the category browser', () => present('[data-testid="category-browser"]'));
    await until('the search box focus', () => s.execute(`return document.activeElement?.id === 'search-input'`));
    await shot(s, shots, 'page-01-offline-main');
    await s.type(await s.find('#search-input'), '0603');
    await until('the rows of "0603"', async () => (await rowCount()) > 0);
    assert.match(await resultCount(), /^\d+\+? results$/);
    // A chosen part shows its row's fields and says that its details could not be fetched. The first
    // part of the list with a model (its 3D tab enabled) says the same of the model.
    let withModel = false;
    for (let i = 0; i < 20 && !withModel; i++) {
      const lcsc = await s.execute(`const r = document.querySelectorAll('.row')[arguments[0]];
        r.scrollIntoView({ block: 'nearest' }); return r.dataset.lcsc;`, [i]);
      await s.click(await s.find(`.row[data-lcsc="${lcsc}"]`));
      const failed = await until('the failed detail', () => textOf('[data-testid="detail-error"]'));
      assert.match(failed, /^Could not fetch the part's details: /);
      assert.match(failed, refused);
      if (i === 0) await shot(s, shots, 'page-01-offline-detail');
      withModel = await s.execute(`const b = [...document.querySelectorAll('.tabs button')]
        .find((e) => e.textContent.trim() === '3D'); return !!b && !b.disabled;`);
    }
    assert.ok(withModel, 'a part with a model among the first 20');
    await s.execute(`[...document.querySelectorAll('.tabs button')].find((e) => e.textContent.trim() === '3D').click()`);
    const model = await until('the failed model', () => textOf('[data-testid="model-message"]'));
    assert.match(model, /^Could not fetch the 3D model: /);
    assert.match(model, refused);
    await shot(s, shots, 'page-01-offline-model');
    // The sheet lists the installed library from the configuration, offers its Delete and names the failed list.
    await s.click(await s.find('[data-testid="settings-button"]'));
    const error = await until('the list\'s failure in the sheet', () => textOf('[data-testid="library-list-error"]'));
    assert.match(error, /^Could not fetch the library list from the parts API: /);
    assert.match(error, refused);
    await until('the library\'s path', () => present('[data-testid="settings-sheet"] .card[data-key="ov-catalog"] .path'));
    assert.equal(await textOf('[data-testid="settings-sheet"] .card[data-key="ov-catalog"] button'), 'Delete');
    assert.equal(await present('[data-testid="settings-error"]'), false);
    await shot(s, shots, 'page-02-offline-settings');
    await s.execute(`document.querySelector('[data-testid="library-list-error"]').scrollIntoView({ block: 'end' })`);
    await shot(s, shots, 'page-02-offline-settings-libraries');
    await s.click(await s.find('[data-testid="settings-sheet"] .close'));
    await until('the sheet to close', async () => !(await present('[data-testid="settings-sheet"]')));
  });

test('the endless list: pages while scrolling, each row once, selection and keyboard focus', async () => {
  const list = '[data-testid="result-list"]';
  await until('a full first page', async () => (await resultCount()) === '100+ results');
  for (let i = 0; i < 3 && (await resultCount()).endsWith('+ results'); i++) {
    const before = await rowCount();
    await s.execute(`const l = document.querySelector(arguments[0]); l.scrollTo(0, l.scrollHeight);`, [list]);
    await until('the next page', async () => (await rowCount()) > before || !(await present('.sentinel')));
  }
  const lcscs = await s.execute(`return [...document.querySelectorAll('.row')].map((r) => r.dataset.lcsc)`);
  assert.ok(lcscs.length > 200, `${lcscs.length} rows`);
  assert.equal(new Set(lcscs).size, lcscs.length, 'no row twice');
  assert.equal(await s.execute(`return getComputedStyle(document.querySelector('.row')).contentVisibility`), 'auto');
  // A row far down: chosen by a click, it is the selected one and the detail shows it.
  const pick = await s.execute(`const r = document.querySelectorAll('.row')[150];
    r.scrollIntoView({ block: 'center' }); return r.dataset.lcsc;`);
  await s.click(await s.find(`.row[data-lcsc="${pick}"]`));
  await until('the selection', () => present(`.row.selected[data-lcsc="${pick}"]`));
  assert.equal(await s.execute(`return document.querySelectorAll('.row.selected').length`), 1);
  const title = await s.execute(`return document.querySelector('.row.selected .mfr').textContent`);
  await until('the detail of the chosen row', async () =>
    (await s.execute(`return document.querySelector('[data-testid="detail"] h2')?.textContent ?? ''`)) === title);
  // Tab walks on to the next row, which comes into view.
  await s.type(await s.find(`.row[data-lcsc="${pick}"]`), '\uE004');
  const next = lcscs[lcscs.indexOf(pick) + 1];
  await until('the next row focused', () => s.execute(`return document.activeElement?.dataset?.lcsc === arguments[0]`,
    [next]));
  const [row, box] = [await rect(`.row[data-lcsc="${next}"]`), await rect(list)];
  assert.ok(row.top >= box.top - 1 && row.bottom <= box.bottom + 1, JSON.stringify({ row, box }));
  await shot(s, shots, 'page-03-list-selected');
});

// The window's place on the screen, as the X server has it: the toplevel
// named "Orvanta Parts" (GDK's small unmapped leader window carries the name too).
function windowOrigin() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const found = [...tree.matchAll(/"Orvanta Parts": \("orvanta-parts"[^)]*\)\s+(\d+)x\d+\S*\s+\+(-?\d+)\+(-?\d+)/g)]
    .map((m) => ({ width: Number(m[1]), x: Number(m[2]), y: Number(m[3]) }))
    .sort((a, b) => b.width - a.width);
  assert.ok(found.length > 0, tree);
  return { x: found[0].x, y: found[0].y };
}
const drag = (x, y, dx, dy) => execFileSync('python3', [join(here, 'xpointer.py'), String(x), String(y), String(dx),
  String(dy)]);
const moveLines = () => {
  const dir = join(homeEnv(home).XDG_DATA_HOME, 'com.orvanta.parts', 'logs');
  if (!existsSync(dir)) return 0;
  return readdirSync(dir).map((f) => readFileSync(join(dir, f), 'utf8').split('\n')
    .filter((l) => l.includes('window move started')).length).reduce((a, b) => a + b, 0);
};

test('the toolbar\'s free area moves the window; the search box and the buttons do not', async () => {
  const toolbar = await rect('.toolbar');
  const field = await rect('.search-box');
  const start = windowOrigin();
  const gear = await rect('[data-testid="settings-button"]');
  // Pressed on a control: no move.
  drag(start.x + field.left + 40, start.y + field.top + field.height / 2, 60, 30);
  drag(start.x + gear.left + gear.width / 2, start.y + gear.top + gear.height / 2, -60, 30);
  assert.deepEqual(windowOrigin(), start);
  assert.equal(moveLines(), 0);
  if (await present('[data-testid="settings-sheet"]')) await s.click(await s.find('[data-testid="settings-sheet"] .close'));
  // Pressed on the toolbar's own padding, left of the search box.
  drag(start.x + toolbar.left + 6, start.y + toolbar.top + toolbar.height / 2, 120, 80);
  await until('the move to be logged', async () => moveLines() === 1);
  const moved = await until('the window to move', async () => {
    const now = windowOrigin();
    return now.x !== start.x || now.y !== start.y ? now : null;
  }, 5000);
  assert.deepEqual([moved.x - start.x, moved.y - start.y], [120, 80]);
  await shot(s, shots, 'page-04-moved');
});

// Words the full-text syntax refuses ("-"), typed as an engineer types them:
// rows that hold both words, and the package, manufacturer and category
// lists counting those rows.
test('"NPN SOT-23": rows that hold both words, and the lists beside them count those rows', async () => {
  // The text before is taken back key by key (Backspace), then the words typed.
  const before = await s.execute(`return document.querySelector('#search-input').value`);
  await s.type(await s.find('#search-input'), `${'\uE003'.repeat(before.length)}NPN SOT-23`);
  assert.equal(await s.execute(`return document.querySelector('#search-input').value`), 'NPN SOT-23');
  const shown = () => s.execute(`return [...document.querySelectorAll('.row')].map((r) => ({
      title: r.querySelector('.mfr').textContent, description: r.querySelector('.desc').textContent,
      package: r.querySelector('.meta span').textContent,
      stocked: !/^0 in stock$/.test(r.querySelector('.meta span:nth-child(3)').textContent) }))`);
  const holdsBoth = (r) => ['npn', 'sot-23'].every((w) => `${r.title} ${r.description}`.toLowerCase().includes(w));
  const rows = await until('rows that hold both words', async () => {
    const r = await shown();
    return r.length > 0 && r.every(holdsBoth) && !(await present('[data-testid="search-spinner"]')) ? r : null;
  });
  assert.equal(await resultCount(), `${rows.length} results`);
  // The in-stock rows of each package, as the package list counts them.
  const expected = {};
  for (const r of rows) if (r.stocked && r.package !== '' && r.package !== '-') expected[r.package] = (expected[r.package] ?? 0) + 1;
  assert.ok(expected['SOT-23'] > 0, JSON.stringify(rows));
  const listed = () => s.execute(`return Object.fromEntries([...document.querySelectorAll(
      '[data-group="package"] .facet-row')].map((b) => [b.querySelector('.name').textContent.trim(),
      Number(b.querySelector('.count').textContent.replace(/\D/g, ''))]))`);
  await until('the package list of these rows', async () =>
    JSON.stringify(Object.entries(await listed()).sort()) === JSON.stringify(Object.entries(expected).sort()))
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await listed())} for ${JSON.stringify(expected)}`); });
  // The rows do not show their maker or category, but every generated part
  // has both: each of those lists counts every in-stock row once.
  const stocked = rows.filter((r) => r.stocked).length;
  for (const group of ['manufacturer', 'category']) {
    const counts = await s.execute(`return [...document.querySelectorAll(
        '[data-group="${group}"] .facet-row .count')].map((c) => Number(c.textContent.replace(/\D/g, '')))`);
    assert.equal(counts.reduce((a, b) => a + b, 0), stocked, `the ${group} list ${JSON.stringify(counts)}`);
  }
  await shot(s, shots, 'page-05-npn-sot-23');
});

// "1%" as an engineer types it: the percent sign itself, not a wildcard that
// would find every part with a "1" in it.
test('"10k 1%": only rows that hold both words as typed', async () => {
  const before = await s.execute(`return document.querySelector('#search-input').value`);
  await s.type(await s.find('#search-input'), `${'\uE003'.repeat(before.length)}10k 1%`);
  assert.equal(await s.execute(`return document.querySelector('#search-input').value`), '10k 1%');
  const shown = () => s.execute(`return [...document.querySelectorAll('.row')].map((r) =>
      r.querySelector('.mfr').textContent + ' ' + r.querySelector('.desc').textContent)`);
  const holdsBoth = (t) => ['10k', '1%'].every((w) => t.toLowerCase().includes(w));
  // Rows drawn on the way (the text before, or "10k" alone) are waited out.
  const rows = await until('rows that hold "10k" and "1%"', async () => {
    const r = await shown();
    return r.length > 0 && r.every(holdsBoth) && !(await present('[data-testid="search-spinner"]')) ? r : null;
  }).catch(async (e) => {
    const lacking = (await shown()).filter((t) => !holdsBoth(t));
    throw new Error(`${e.message}: ${lacking.length} rows lack a word, the first ${JSON.stringify(lacking.slice(0, 3))}`);
  });
  assert.equal(await resultCount(), `${rows.length} results`);
  await shot(s, shots, 'page-05-10k-1-percent');
});

// Last: it takes the library away. Without the parts API the sheet's card comes from the configuration
// alone, and its Delete removes the file and the configuration's entries through the native command.
test('offline, the configured library\'s Delete removes it; the setup screen names the failed list', async () => {
  const dataDir = join(homeEnv(home).XDG_DATA_HOME, 'orvanta-parts');
  assert.ok(existsSync(join(dataDir, 'ov-catalog.sqlite3')));
  await s.click(await s.find('[data-testid="settings-button"]'));
  const del = '[data-testid="settings-sheet"] .card[data-key="ov-catalog"] button';
  await until('the card\'s Delete', async () => (await textOf(del)) === 'Delete'
    && present('[data-testid="settings-sheet"] .card[data-key="ov-catalog"] .path'));
  await s.click(await s.find(del));
  await until('the setup screen', () => present('[data-screen="setup"]'), 30000);
  assert.equal(existsSync(join(dataDir, 'ov-catalog.sqlite3')), false);
  const saved = JSON.parse(readFileSync(join(dataDir, 'config.json'), 'utf8'));
  assert.deepEqual([saved.installed_libraries, saved.library_versions, saved.installed_db], [[], {}, {}]);
  assert.match(await textOf('[data-testid="setup-error"]'), refused);
  await shot(s, shots, 'page-06-offline-deleted');
});

await runCases(tests, {
  setup: async () => {
    s = await startSession({ app, env });
  },
  output: () => s?.driverOutput() ?? '',
  cleanup: async () => {
    await s?.close().catch(() => {});
    removeScratch(home);
  },
});

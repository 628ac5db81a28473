// Real-app tests: the test build of orvanta-parts driven through
// WebKitWebDriver. Run under a display of its own (tests/app/run.sh does
// `xvfb-run -a`). Ends with "N passed, N failed"; exits non-zero on failure.
//
//   OV_APP=/path/to/orvanta-parts node tests/app/window.test.mjs
//
// The local parts API (tools/parts-api/server.py) serves a generated demo
// library from the build directory; screenshots of the catalog steps are
// kept in BUILD_DIR/app-test/shots/.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import {
  accessSync, chmodSync, constants, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync,
  statSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chooserSettings, homeEnv, removeScratch, typeHeld, withoutDesktopSession } from './support.mjs';
import { startSession } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const app = resolve(process.env.OV_APP ?? 'build-win-test/orvanta-parts');
if (!existsSync(app)) {
  console.log(`no app at ${app} (build it with -DOV_TEST_BUILD=ON)`);
  console.log('0 passed, 1 failed');
  process.exit(1);
}

// Scratch home and data directory; a fake desktop opener first on PATH that
// records what it was asked to open.
const scratch = mkdtempSync(join(tmpdir(), 'ov-window-'));
const home = join(scratch, 'home');
const bin = join(scratch, 'bin');
const opened = join(scratch, 'opened.txt');
mkdirSync(home, { recursive: true });
mkdirSync(bin, { recursive: true });
const openerEnv = join(scratch, 'opener-env.txt');
writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nenv > '${openerEnv}'\nprintf '%s\\n' "$@" >> '${opened}'\n`);
chmodSync(join(bin, 'xdg-open'), 0o755);
// The demo library, generated once per build directory, served by the local parts API.
const buildDir = dirname(app);
const apiRoot = join(buildDir, 'app-test', 'api');
const shots = join(buildDir, 'app-test', 'shots');
mkdirSync(apiRoot, { recursive: true });
rmSync(shots, { recursive: true, force: true });
mkdirSync(shots, { recursive: true });
const demoLib = join(apiRoot, 'ov-catalog.sqlite3');
if (!existsSync(demoLib)) {
  execFileSync(join(buildDir, 'ovgen'), ['--out', `${demoLib}.part`, '--parts', '20000', '--seed', '1']);
  renameSync(`${demoLib}.part`, demoLib);
}
// The download comes in slowly enough that its progress can be seen.
writeFileSync(join(apiRoot, 'rules.json'), JSON.stringify({
  '/files/ov-catalog.sqlite3': { chunk_size: Math.ceil(statSync(demoLib).size / 40), chunk_delay_ms: 100 },
}));
const api = spawn('python3', [join(here, '../../tools/parts-api/server.py'), '--root', apiRoot, '--exit-with-stdin',
  '--describe', 'ov-catalog=Demo catalog: 20,000 generated parts'], { stdio: ['pipe', 'pipe', 'inherit'] });
const apiPort = await new Promise((resolvePort, reject) => {
  let out = '';
  api.stdout.on('data', (d) => {
    out += d;
    if (out.includes('\n')) resolvePort(Number(out.split('\n')[0]));
  });
  api.once('exit', (code) => reject(new Error(`the local parts API ended (${code})`)));
});
const env = withoutDesktopSession({
  ...process.env,
  OV_API_BASE: `http://127.0.0.1:${apiPort}`,
  ...homeEnv(home),
  PATH: `${bin}:${process.env.PATH}`,
  // A change that waits for another process's lock gives up after 3 s here.
  OV_CONFIG_LOCK_WAIT_SECS: '3',
  ...chooserSettings(home),
});
const openedLines = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, fn, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
let s;

async function shot(name) {
  // The window shows a document change only once the page has painted it.
  await s.executeAsync(`const done = arguments[0];
    requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
  const png = Buffer.from(await s.screenshot(), 'base64');
  writeFileSync(join(shots, `${name}.png`), png);
  return png;
}

const PAGE = 'ov://localhost/index.html';

test('the window is "Orvanta Parts", 1200 x 800, and shows the page', async () => {
  assert.equal(await s.title(), 'Orvanta Parts');
  assert.equal(await s.url(), PAGE);
  const r = await s.rect();
  assert.deepEqual([r.width, r.height], [1200, 800]);
  // The toplevel's own title, as the window system sees it.
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  assert.match(tree, /"Orvanta Parts": \("orvanta-parts" [^)]*\)\s+1200x800\+/);
});

test('from a fresh data directory the setup screen offers the demo library', async () => {
  const card = await until('the library card', async () => {
    try {
      return await s.find('[data-screen="setup"] .lib-card[data-key="ov-catalog"]');
    } catch {
      return null;
    }
  });
  const text = await s.text(card);
  assert.match(text, /Recommended/);
  assert.match(text, /Demo catalog: 20,000 generated parts/);
  assert.match(text, /Download & Install/);
  const png = await shot('01-setup');
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  if (process.env.OV_SCREENSHOT) writeFileSync(process.env.OV_SCREENSHOT, png);
  // The web view keeps its storage under the identifier, not among the library files.
  const dataDir = join(env.XDG_DATA_HOME, 'orvanta-parts');
  const stray = readdirSync(dataDir).filter((n) => n !== 'config.json' && !n.endsWith('.sqlite3'));
  assert.deepEqual(stray, []);
  assert.ok(existsSync(join(env.XDG_DATA_HOME, 'com.orvanta.parts', 'webview')));
});

test('"Download & Install" shows its progress and lands on the main screen', async () => {
  await s.click(await s.find('.lib-card[data-key="ov-catalog"] button'));
  const percent = await until('the progress', async () => {
    const t = await s.execute(`return document.querySelector('.lib-card .percent')?.textContent ?? null`);
    return t && t !== '0%' ? t : null;
  });
  assert.match(percent, /^\d+%$/);
  await shot('02-progress');
  await until('the main screen', () => present('[data-screen="main"]'), 60000);
  await until('the search box focus', () => s.execute(`return document.activeElement?.id === 'search-input'`));
  const config = JSON.parse(readFileSync(join(env.XDG_DATA_HOME, 'orvanta-parts', 'config.json'), 'utf8'));
  assert.deepEqual(config.installed_libraries, ['ov-catalog']);
  await until('the category browser', () => present('[data-testid="category-browser"]'));
  await shot('03-main');
});

const present = (css) => s.execute('return !!document.querySelector(arguments[0])', [css]);
const rowCount = () => s.execute(`return document.querySelectorAll('.row').length`);
const resultCount = () => s.execute(`return document.querySelector('[data-testid="result-count"]')?.textContent ?? ''`);

test('typing "10k" shows rows; scrolling a longer list loads the next page', async () => {
  const box = await s.find('#search-input');
  await s.type(box, '10k');
  await until('the rows of "10k"', async () => (await rowCount()) > 0);
  // The rows' text as the document holds it: rows out of view are not
  // rendered, so their rendered text (innerText) is empty until they scroll in.
  const texts = await s.execute(`return [...document.querySelectorAll('.row')].map((r) => r.textContent)`);
  assert.ok(texts.every((t) => /in stock/.test(t)), texts[0]);
  assert.ok(texts.some((t) => /10k/i.test(t)), texts[0]);
  assert.match(await resultCount(), /^\d+\+? results$/);
  await shot('04-search-10k');
  // A query with more than a page of parts.
  await s.type(box, '\uE003\uE003\uE0030603');
  await until('a full first page', async () => (await resultCount()) === '100+ results');
  assert.equal(await rowCount(), 100);
  await s.execute(`const l = document.querySelector('[data-testid="result-list"]'); l.scrollTo(0, l.scrollHeight);`);
  await until('the next page', async () => (await rowCount()) > 100);
  const lcscs = await s.execute(`return [...document.querySelectorAll('.row')].map((r) => r.dataset.lcsc)`);
  assert.equal(new Set(lcscs).size, lcscs.length, 'no row twice');
  await shot('05-next-page');
});

test('a category from the browser lists its parts, and a facet narrows them', async () => {
  // Emptying the search box goes back to the browser.
  await s.type(await s.find('#search-input'), '\uE003\uE003\uE003');
  await until('the category browser', () => present('[data-testid="category-browser"]'));
  await s.click(await s.find('[data-testid="category-browser"] .head'));
  const entries = await s.findAll('[data-testid="category-browser"] .entry');
  assert.ok(entries.length >= 2);
  const sub = await s.execute(`return document.querySelectorAll('[data-testid="category-browser"] .entry')[1]
    .querySelector('.name').textContent.trim()`);
  await s.click(entries[1]);
  await until('the category\'s parts', async () => (await rowCount()) > 0);
  const crumb = await s.execute(`return document.querySelector('.crumb').textContent`);
  assert.ok(crumb.endsWith(`› ${sub}`), crumb);
  await s.click(await s.find('.row'));
  const detail = await s.text(await s.find('[data-testid="detail"]'));
  assert.ok(detail.includes(crumb.trim()), `${detail} should name ${crumb}`);
  await until('the facets', () => present('[data-group="package"] .facet-row'));
  await shot('06-category');

  const before = await resultCount();
  const packagesShown = () => s.execute(`return [...document.querySelectorAll('.row .meta span:first-child')]
    .map((e) => e.textContent)`);
  const distinctBefore = new Set(await packagesShown()).size;
  // The package with the fewest parts of this category.
  const pkgs = await s.execute(`return [...document.querySelectorAll('[data-group="package"] .facet-row')]
    .map((b) => [b.querySelector('.name').textContent.trim(),
                 Number(b.querySelector('.count').textContent.replace(/\D/g, ''))])`);
  const [pkg] = pkgs.reduce((a, b) => (b[1] < a[1] ? b : a));
  const index = pkgs.findIndex(([name]) => name === pkg);
  await s.click((await s.findAll('[data-group="package"] .facet-row'))[index]);
  const chip = `${pkg} ×`;
  await until('the chip', () =>
    s.execute(`return document.querySelector('[data-testid="chips"]')?.textContent.includes(arguments[0])`, [chip]));
  await until('the narrowed list', async () => {
    const packages = await packagesShown();
    return packages.length > 0 && packages.every((p) => p === pkg);
  });
  const after = await resultCount();
  assert.ok(distinctBefore > 1 || after !== before, `${before} -> ${after}`);
  await shot('07-facet');
});

test('the settings sheet: the library with its path, a switch written to config.json, the bundle copied', async () => {
  await s.click(await s.find('[data-testid="settings-button"]'));
  await until('the library status', () => present('.sheet .card[data-key="ov-catalog"] .path'));
  const path = await s.execute(
    `return document.querySelector('.sheet .card[data-key="ov-catalog"] .path').textContent`);
  assert.ok(existsSync(path), path);
  const kicad = await s.execute(`return document.querySelector('[data-testid="settings-kicad"]').textContent`);
  assert.match(kicad, /KiCad/);
  const configFile = join(env.XDG_DATA_HOME, 'orvanta-parts', 'config.json');
  const readConfig = () => JSON.parse(readFileSync(configFile, 'utf8'));
  const before = readConfig();
  await s.click(await s.find('.switch-row[data-key="import_field_lcsc"]'));
  await until('the saved switch', () => readConfig().import_field_lcsc === false);
  assert.deepEqual(readConfig(), { ...before, import_field_lcsc: false });
  await shot('08-settings');
  await s.click(await s.find('.switch-row[data-key="import_field_lcsc"]'));
  await until('the switch back on', () => readConfig().import_field_lcsc === true);
  // The copy goes through the web view's clipboard after the bundle's answer.
  const copy = (await s.findAll('.sheet .diag button'))[1];
  await s.click(copy);
  const outcome = await until('the copy', () => s.execute(`return document.querySelector('.sheet .diag')
    .textContent.includes('Copied ✓') ? 'copied' : document.querySelector('[data-testid="settings-error"]')
    ?.textContent ?? null`));
  assert.equal(outcome, 'copied');
  await s.click(await s.find('.sheet .close'));
  await until('the sheet closed', async () => !(await present('[data-testid="settings-sheet"]')));
});

// Another process's change reaches this one's record at its next change; the
// test then asks for the record, as a page script may, before a switch is
// saved from a copy the page took earlier. The switch alone is written.
test('a switch saved after another process changed the configuration keeps that change', async () => {
  const configFile = join(env.XDG_DATA_HOME, 'orvanta-parts', 'config.json');
  const readConfig = () => JSON.parse(readFileSync(configFile, 'utf8'));
  await s.click(await s.find('[data-testid="settings-button"]'));
  try {
    await until('the library status', () => present('.sheet .card[data-key="ov-catalog"] .path'));
    execFileSync(join(buildDir, 'ovctl'), ['call', 'add_recent_project', JSON.stringify({ dir: '/other/board' })],
      { env: { ...env, OV_LOG: 'off' } });
    assert.deepEqual(await s.invoke('add_recent_project', { dir: '/window/board' }), { ok: true, value: null });
    assert.equal((await s.invoke('get_app_config', {})).ok, true);
    const before = readConfig();
    assert.deepEqual(before.recent_projects.slice(0, 2), ['/window/board', '/other/board']);
    await s.click(await s.find('.switch-row[data-key="import_link_mouser"]'));
    await until('the saved switch', () => readConfig().import_link_mouser === false);
    assert.deepEqual(readConfig(), { ...before, import_link_mouser: false });
    await s.click(await s.find('.switch-row[data-key="import_link_mouser"]'));
    await until('the switch back on', () => readConfig().import_link_mouser === true);
    assert.deepEqual(readConfig(), before);
  } finally {
    // Closed whatever happened, so that the tests after this one find the main screen.
    await s.click(await s.find('.sheet .close'));
    await until('the sheet closed', async () => !(await present('[data-testid="settings-sheet"]')));
  }
});

// Another process holding the lock of the data folder (as `flock -x DIR sleep`
// does) until release(); its own guard time ends it in any case.
function holdFolderLock(dir) {
  const holder = spawn('flock', ['-x', dir, 'sleep', '150'], { detached: true, stdio: 'ignore' });
  return {
    release() {
      try {
        process.kill(-holder.pid, 'SIGKILL');
      } catch {
        // already gone
      }
    },
  };
}
const folderLocked = (dir) => spawnSync('flock', ['-n', '-x', dir, 'true']).status === 1;

test('while another process holds the configuration, the window answers; a change gives up after the bound and is kept', async () => {
  const dataDir = join(env.XDG_DATA_HOME, 'orvanta-parts');
  const configFile = join(dataDir, 'config.json');
  const readConfig = () => JSON.parse(readFileSync(configFile, 'utf8'));
  const before = readFileSync(configFile, 'utf8');
  const heldText = `another process holds the configuration in ${dataDir}; not saved`;
  const holder = holdFolderLock(dataDir);
  try {
    await until('the lock held', async () => folderLocked(dataDir));
    // A switch of the settings sheet and a recent project: both wait for the lock.
    await s.execute(`window.__rejected = [];
      window.addEventListener('unhandledrejection', (e) => window.__rejected.push(String(e.reason)));`);
    await s.click(await s.find('[data-testid="settings-button"]'));
    await until('the switch', () => present('.switch-row[data-key="import_link_mouser"]'));
    await s.click(await s.find('.switch-row[data-key="import_link_mouser"]'));
    await s.execute(`window.__recent = null;
      window.__OV__.invoke('add_recent_project', { dir: '/held/board' })
        .then((v) => { window.__recent = { ok: true, v }; }, (e) => { window.__recent = { ok: false, e: String(e) }; });`);
    await s.click(await s.find('.sheet .close'));
    await until('the sheet closed', async () => !(await present('[data-testid="settings-sheet"]')));
    // Meanwhile a search and a click are answered, and so is a reader of the record.
    await s.execute(`const b = document.querySelector('#search-input'); b.value = '10k';
      b.dispatchEvent(new Event('input', { bubbles: true }));`);
    await until('the rows of "10k"', async () => (await rowCount()) > 0);
    await s.click(await s.find('.row'));
    await until('the detail', () => s.execute(
      `return document.querySelector('[data-testid="detail"]')?.dataset.loading === 'false'`));
    const status = await s.invoke('get_library_status', { key: 'ov-catalog' });
    assert.equal(status.ok, true, JSON.stringify(status));
    await shot('12-lock-held');
    assert.ok(folderLocked(dataDir), 'the lock is still held');
    // Both changes give up after the bound, in their order, with the text; nothing is written.
    const recent = await until('the recent project\'s answer', () => s.execute('return window.__recent'), 60000);
    assert.deepEqual(recent, { ok: false, e: heldText });
    assert.deepEqual(await s.execute('return window.__rejected'), [heldText]);
    assert.equal(readFileSync(configFile, 'utf8'), before);
  } finally {
    holder.release();
  }
  await until('the lock free', async () => !folderLocked(dataDir));
  // The recent project is kept and written by the next change, the switch that is saved now.
  await s.click(await s.find('[data-testid="settings-button"]'));
  await until('the switch', () => present('.switch-row[data-key="import_link_mouser"]'));
  await s.click(await s.find('.switch-row[data-key="import_link_mouser"]'));
  await until('the saved switch', () => readConfig().import_link_mouser === false);
  assert.equal(readConfig().recent_projects[0], '/held/board');
  await s.click(await s.find('.switch-row[data-key="import_link_mouser"]'));
  await until('the switch back on', () => readConfig().import_link_mouser === true);
  await s.click(await s.find('.sheet .close'));
  await until('the sheet closed', async () => !(await present('[data-testid="settings-sheet"]')));
});

test('the web process starts with the painting and WebAssembly settings of this machine', async () => {
  // The page's web process is a child of the app; its environment is the one it started with.
  const out = execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(s.appPid())], { encoding: 'utf8' });
  const web = out.split('\n').map((l) => l.trim().split(/\s+/)).find(([, comm]) => comm === 'WebKitWebProces');
  assert.ok(web, `no web process below the app:\n${out}`);
  const environ = new Map(readFileSync(`/proc/${web[0]}/environ`, 'utf8').split('\0').filter(Boolean)
    .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
  assert.equal(environ.get('JSC_useOMGJIT'), process.env.JSC_useOMGJIT ?? 'false');
  // The layers are painted on the CPU only where GL cannot reach a graphics card:
  // through a render node this user may open.
  const opens = (node) => { try { accessSync(node, constants.R_OK | constants.W_OK); return true; } catch { return false; } };
  const renderNode = existsSync('/dev/dri')
    && readdirSync('/dev/dri').some((n) => n.startsWith('renderD') && opens(join('/dev/dri', n)));
  const own = process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING;
  assert.equal(environ.get('WEBKIT_SKIA_ENABLE_CPU_RENDERING'), own ?? (renderNode ? undefined : '1'));
  // WebKit allocates with the C library's malloc there, told to keep what is freed.
  assert.equal(environ.get('Malloc'), process.env.Malloc ?? '1');
  // glibc 2.36 reads that variable in place at start: what /proc shows of it
  // then ends at the first ':'.
  const tunables = process.env.GLIBC_TUNABLES
    ?? 'glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=268435456:glibc.malloc.hugetlb=1';
  assert.ok([tunables, tunables.split(':')[0]].includes(environ.get('GLIBC_TUNABLES')),
    environ.get('GLIBC_TUNABLES'));
  // So /proc cannot tell the rest; their effect shows in the heap's mapping:
  // where the kernel gives huge pages on request, the heap asks for them
  // ("hg" among its flags).
  const thp = '/sys/kernel/mm/transparent_hugepage/enabled';
  if (process.env.GLIBC_TUNABLES === undefined && existsSync(thp) && readFileSync(thp, 'utf8').includes('[madvise]')) {
    const heap = readFileSync(`/proc/${web[0]}/smaps`, 'utf8').split(/\n(?=[0-9a-f]+-[0-9a-f]+ )/)
      .find((m) => m.split('\n')[0].endsWith('[heap]'));
    assert.ok(heap, 'the web process has no heap mapping');
    assert.match(heap, /^VmFlags:.* hg\b/m, heap);
  }
});

test('commands round-trip: synchronous and asynchronous, results and error texts', async () => {
  const cases = [
    // [command, args, expected answer]
    ['frontend_log', { level: 'info', message: 'hello from the window test' }, { ok: true, value: null }],
    ['no_such_command', {}, { ok: false, error: 'Command no_such_command not found', type: 'string' }],
  ];
  for (const [name, args, want] of cases) assert.deepEqual(await s.invoke(name, args), want, name);

  const bad = [
    // a synchronous catalog command and an asynchronous task, each with a bad argument
    ['get_part', { lcsc: 'C1' }, 'invalid args `lcsc` for command `get_part`: '],
    ['get_part_step', { lcsc: 'x', source: null }, 'invalid args `lcsc` for command `get_part_step`: '],
    ['frontend_log', { level: 'info' }, 'invalid args `message` for command `frontend_log`: '],
  ];
  for (const [name, args, prefix] of bad) {
    const got = await s.invoke(name, args);
    assert.equal(got.ok, false, name);
    assert.equal(got.type, 'string', `${name} rejects with a plain string`);
    assert.ok(got.error.startsWith(prefix), `${name}: ${got.error}`);
  }

  // An answer's text reaches the page as the same value, whatever characters its strings hold.
  const before = await s.invoke('get_app_config', {});
  assert.equal(before.ok, true, JSON.stringify(before));
  const odd = ['line\u2028para\u2029end', 'nul\u0000in', '\u{1F600} \u03A9 \u00B5', '"q" \\ </script>', '', '__proto__'];
  for (const dir of odd) assert.deepEqual(await s.invoke('add_recent_project', { dir }), { ok: true, value: null });
  const after = await s.invoke('get_app_config', {});
  assert.equal(after.ok, true, JSON.stringify(after));
  assert.deepEqual(after.value.recent_projects.slice(0, odd.length), [...odd].reverse());
  assert.deepEqual(await s.invoke('save_app_config', { config: before.value }), { ok: true, value: null });
});

test('many calls at once each get their own answer', async () => {
  const got = await s.executeAsync(`
    const done = arguments[0];
    const calls = [];
    for (let i = 0; i < 40; i++) {
      const name = i % 2 ? 'get_part_step' : 'frontend_log';
      const args = i % 2 ? { lcsc: 'n' + i, source: null } : { level: 'debug', message: 'm' + i };
      calls.push(window.__OV__.invoke(name, args).then((v) => 'ok', (e) => String(e)));
    }
    Promise.all(calls).then(done);`);
  assert.equal(got.length, 40);
  got.forEach((v, i) => {
    if (i % 2) assert.ok(v.includes('`get_part_step`') && v.includes('"n' + i + '"'), v);
    else assert.equal(v, 'ok');
  });
});

test('framework commands pass the permission set first', async () => {
  const cases = [
    ['plugin:app|name', {}, { ok: true, value: 'Orvanta Parts' }],
    ['plugin:app|version', {}, { ok: true, value: '0.3.0' }],
    ['plugin:app|identifier', {}, { ok: true, value: 'com.orvanta.parts' }],
  ];
  for (const [name, args, want] of cases) assert.deepEqual(await s.invoke(name, args), want, name);

  for (const name of ['plugin:updater|download', 'plugin:updater|install', 'plugin:window|set_title',
                      'plugin:shell|execute', 'plugin:fs|read_file']) {
    const got = await s.invoke(name, { title: 'x', path: join(scratch, 'private.txt') });
    assert.equal(got.ok, false, name);
    assert.equal(got.type, 'string');
    assert.ok(got.error.includes(name) && got.error.includes('permission set does not allow'), got.error);
  }
  // Allowed, but not something this window layer does.
  const title = await s.invoke('plugin:window|title', {});
  assert.deepEqual(title, { ok: false, error: 'plugin:window|title is not supported by this application', type: 'string' });
  assert.equal(await s.title(), 'Orvanta Parts');
});

test('malformed channel messages are answered with errors and break nothing', async () => {
  const raw = await s.executeAsync(`
    const done = arguments[0];
    const post = (m) => window.webkit.messageHandlers.ov.postMessage(m).then(
      (v) => ({ ok: true, v }), (e) => ({ ok: false, e: e && e.message !== undefined ? e.message : String(e) }));
    Promise.all([
      post(42),
      post('not json'),
      post('[1,2]'),
      post(JSON.stringify({ cmd: 'get_app_config', args: {} })),
      post({ cmd: 'get_app_config' }),
    ]).then(done);`);
  assert.deepEqual(raw.map((r) => r.ok), [false, false, false, false, false]);
  assert.match(raw[0].e, /expected the JSON text/);
  assert.match(raw[1].e, /not JSON/);
  assert.match(raw[2].e, /not a JSON object/);
  assert.match(raw[3].e, /does not come from the application's page/);

  const viaBridge = [
    ['', {}, /no command name/],
  ];
  for (const [name, args, re] of viaBridge) {
    const got = await s.invoke(name, args);
    assert.equal(got.ok, false);
    assert.match(got.error, re);
  }
  // Arguments that are not an object are no keys at all: a required key is
  // missing, a command without arguments runs.
  const notAnObject = [
    ['frontend_log', 5, { ok: false, error: 'invalid args `level` for command `frontend_log`: command frontend_log missing required key level', type: 'string' }],
    ['get_part', [1], { ok: false, error: 'invalid args `lcsc` for command `get_part`: command get_part missing required key lcsc', type: 'string' }],
    ['get_part_step', null, { ok: false, error: 'invalid args `lcsc` for command `get_part_step`: command get_part_step missing required key lcsc', type: 'string' }],
    ['plugin:app|name', 'x', { ok: true, value: 'Orvanta Parts' }],
  ];
  for (const [name, args, want] of notAnObject) assert.deepEqual(await s.invoke(name, args), want, name);
  const config = await s.invoke('get_app_config', [1]);
  assert.equal(config.ok, true, JSON.stringify(config));
  assert.ok(Array.isArray(config.value.installed_libraries), JSON.stringify(config));
  const bigint = await s.executeAsync(`const done = arguments[0];
    window.__OV__.invoke('frontend_log', { level: 'info', message: 1n }).then(() => done('resolved'), (e) => done(String(e)));`);
  assert.match(bigint, /are not JSON/);
  // Still serving.
  assert.deepEqual(await s.invoke('frontend_log', { level: 'info', message: 'still here' }), { ok: true, value: null });
});

test('events reach the listeners of the page until they unlisten', async () => {
  const got = await s.executeAsync(`
    const done = arguments[0];
    const seen = [];
    (async () => {
      const off = await window.__OV__.event.listen('download-progress', (e) => seen.push(e.payload));
      const other = await window.__OV__.event.listen('something-else', (e) => seen.push('wrong'));
      await window.__OV__.event.emit('download-progress', { key: 'k', phase: 'downloading', downloaded: 1, total: 2 });
      await new Promise((r) => setTimeout(r, 200));
      off();
      await new Promise((r) => setTimeout(r, 100));
      await window.__OV__.event.emit('download-progress', { key: 'k', downloaded: 2 });
      await new Promise((r) => setTimeout(r, 200));
      other();
      done(seen);
    })().catch((e) => done('failed: ' + e));`);
  assert.deepEqual(got, [{ key: 'k', phase: 'downloading', downloaded: 1, total: 2 }]);
  const badName = await s.invoke('plugin:event|listen', { event: 'no spaces', handler: 1 });
  assert.equal(badName.ok, false);
});

test('a _blank link to the outside opens through the desktop opener; the page stays', async () => {
  await s.execute(`
    for (const [id, href] of [['ext', 'https://example.com/datasheet.pdf?x=1&y=2'], ['ftp', 'ftp://example.com/f']]) {
      const a = document.createElement('a');
      a.id = id; a.href = href; a.target = '_blank'; a.textContent = id;
      a.style.display = 'block';
      document.body.prepend(a);
    }`);
  await s.click(await s.find('#ext'));
  await until('the opener', () => openedLines().includes('https://example.com/datasheet.pdf?x=1&y=2'));
  // The browser gets the environment the app was started with, not what the
  // app set for its own web process.
  const given = new Map(readFileSync(openerEnv, 'utf8').split('\n').filter((l) => l.includes('='))
    .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
  assert.equal(given.get('HOME'), home);
  for (const name of ['JSC_useOMGJIT', 'WEBKIT_SKIA_ENABLE_CPU_RENDERING', 'Malloc', 'GLIBC_TUNABLES']) {
    assert.equal(given.get(name), process.env[name], name);
  }
  await s.click(await s.find('#ftp'));
  await sleep(500);
  assert.deepEqual(openedLines(), ['https://example.com/datasheet.pdf?x=1&y=2']);
  assert.equal(await s.url(), PAGE);
  assert.equal((await s.handles()).length, 1);
  assert.ok(await s.find('[data-screen="main"]'));
});

test('shell open refuses what is not an http, https, mailto or tel address', async () => {
  for (const path of [`file://${join(scratch, 'private.txt')}`, '-x https://example.com', 'javascript:alert(1)', '',
                      'https://a\nb']) {
    const got = await s.invoke('plugin:shell|open', { path });
    assert.equal(got.ok, false, JSON.stringify(path));
    assert.match(got.error, /^Refusing to open/);
  }
  assert.deepEqual(openedLines(), ['https://example.com/datasheet.pdf?x=1&y=2']);
  const mail = await s.invoke('plugin:shell|open', { path: 'mailto:support@example.com' });
  assert.deepEqual(mail, { ok: true, value: null });
  await until('the opener', () => openedLines().includes('mailto:support@example.com'));
});

test('navigation away from the page and new windows are refused', async () => {
  await s.execute(`window.__marker = 'still-here'; location.href = 'https://example.com/';`);
  await sleep(1000);
  assert.equal(await s.url(), PAGE);
  assert.equal(await s.execute('return window.__marker'), 'still-here');
  assert.equal(await s.execute(`return window.open('https://example.com/') === null`), true);
  await s.execute(`
    const a = document.createElement('a');
    a.id = 'inside'; a.href = 'https://example.com/inside'; a.textContent = 'inside';
    a.style.display = 'block';
    document.body.prepend(a);`);
  await s.click(await s.find('#inside'));
  await sleep(1000);
  assert.equal(await s.url(), PAGE);
  assert.equal(await s.execute('return window.__marker'), 'still-here');
  assert.equal((await s.handles()).length, 1);
});

test('assets are served by exact path; a miss is an error', async () => {
  const got = await s.executeAsync(`
    const done = arguments[0];
    const probe = (p) => fetch(p).then(async (r) => ({ ok: r.ok, type: r.headers.get('content-type'), text: await r.text() }),
                                       (e) => ({ failed: String(e) }));
    Promise.all([probe('/index.html'), probe('/no-such-file.js'), probe('/'), probe('/index.html/')]).then(done);`);
  assert.equal(got[0].ok, true);
  assert.match(got[0].type, /^text\/html/);
  assert.match(got[0].text, /<div id="app"/);
  for (const miss of got.slice(1)) assert.ok(miss.failed, JSON.stringify(miss));
});

test('the folder chooser answers the chosen folder, or null when cancelled', async () => {
  const dir = join(scratch, `pick-${process.pid}`);
  mkdirSync(dir);
  const cases = [
    // keys typed into the chooser, expected answer
    [['Escape'], null],
    [['--text', `${dir}/`, 'Return'], dir],
  ];
  for (const [keys, want] of cases) {
    await s.execute(`window.__chosen = undefined;
      window.__OV__.dialog.open({ directory: true, multiple: false, title: 'Select KiCad Project Directory' })
        .then((v) => { window.__chosen = { v }; }, (e) => { window.__chosen = { e: String(e) }; });`);
    await until('the chooser', () =>
      execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' }).includes('"Select KiCad Project Directory"'));
    typeHeld(s.appPid(), keys);
    const got = await until('the answer', async () => s.execute('return window.__chosen ?? null'));
    assert.deepEqual(got, { v: want }, JSON.stringify(keys));
  }
});

test('a part: its detail and tabs, and its 3D model drawn', async () => {
  await s.execute(`const b = document.querySelector('#search-input'); b.value = '0603';
    b.dispatchEvent(new Event('input', { bubbles: true }));`);
  await until('rows of "0603"', async () => (await rowCount()) > 10 && (await resultCount()) === '100+ results');
  const tabState = () => s.execute(`return [...document.querySelectorAll('.tabs button')]
    .map((b) => b.innerText + (b.disabled ? ':off' : ''))`);
  // The first row whose part has a 3D model.
  let found = -1;
  for (let i = 0; i < 30 && found < 0; i++) {
    await s.click((await s.findAll('.row'))[i]);
    await until('the detail', () => s.execute(
      `return document.querySelector('[data-testid="detail"]')?.dataset.loading === 'false'`));
    const tabs = await tabState();
    if (tabs.length === 4 && tabs[3] === '3D') found = i;
  }
  assert.ok(found >= 0, 'a part with a model');
  const detailText = await s.text(await s.find('[data-testid="detail"]'));
  assert.match(detailText, /JLC \/ LCSC PART #/);
  await shot('06-detail');
  await s.click(await s.find('.tabs button:nth-child(4)'));
  await until('the 3D canvas', () => s.execute(`return !!document.querySelector('[data-testid="model-view"] canvas')
    && !document.querySelector('[data-testid="model-box"] .spinner')`), 30000);
  // Copied in the same frame as the view's own drawing, while its buffer still holds the picture.
  const drawn = await s.executeAsync(`const done = arguments[0];
    requestAnimationFrame(() => {
      const gl = document.querySelector('[data-testid="model-view"] canvas');
      const c = document.createElement('canvas'); c.width = gl.width; c.height = gl.height;
      const ctx = c.getContext('2d'); ctx.drawImage(gl, 0, 0);
      const d = ctx.getImageData(0, 0, c.width, c.height).data; let n = 0;
      for (let i = 0; i < d.length; i += 4)
        if (Math.abs(d[i] - 0x15) + Math.abs(d[i + 1] - 0x17) + Math.abs(d[i + 2] - 0x1c) > 24) n++;
      done(n);
    });`);
  assert.ok(drawn > 500, `model pixels: ${drawn}`);
  await shot('08-model');
  assert.equal(await s.execute(`return document.querySelector('[data-testid="model-message"]')?.innerText ?? ''`), '');

});

// A demo part whose detail carries a symbol and a footprint (the local parts API serves the catalog samples).
const cadPart = () => execFileSync('sqlite3', ['-readonly', '-separator', '\t', demoLib,
  `SELECT p.lcsc, p.mfr FROM parts p JOIN categories c ON c.id = p.category_id WHERE p.package = 'SOT-23'
   AND c.subcategory = 'Bipolar Transistors - BJT' AND p.has_cad ORDER BY p.lcsc LIMIT 1`], { encoding: 'utf8' })
  .trim().split('\t');

/** The preview element's state in the open tab: message, layer rows, and canvas pixels unlike its corner. */
const previewState = (rgb) => s.execute(`
  const el = document.querySelector('[data-testid="preview-box"] ov-part-preview');
  const root = el?.shadowRoot; const c = root?.querySelector('.box canvas');
  if (!c || root.querySelector('.hint').style.visibility === 'hidden') {
    return { msg: root?.querySelector('.msg')?.textContent ?? null };
  }
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data; let drawn = 0; let near = 0;
  const [r, g, b] = arguments[0];
  for (let i = 0; i < d.length; i += 4) {
    if (Math.abs(d[i] - d[0]) + Math.abs(d[i + 1] - d[1]) + Math.abs(d[i + 2] - d[2]) > 24) drawn++;
    if (Math.abs(d[i] - r) + Math.abs(d[i + 1] - g) + Math.abs(d[i + 2] - b) < 40) near++;
  }
  return { msg: null, drawn, near, rows: [...root.querySelectorAll('.ov-layer-row')].map((x) => x.dataset.layer),
    size: [c.width, c.height] };`, [rgb]);

test('the Symbol and Footprint tabs draw the demo part\'s symbol and footprint', async () => {
  const [lcsc, mpn] = cadPart();
  assert.ok(lcsc && mpn, 'a demo transistor in SOT-23 with CAD data');
  // the preview script: a deferred classic script from the embedded assets that defines the element
  assert.deepEqual(await s.execute(`const el = document.querySelector('script[src="/orvanta-canvas.js"]');
    return [el?.defer ?? null, el?.type ?? null, typeof customElements.get('ov-part-preview')]`),
  [true, '', 'function']);
  await s.execute(`const b = document.querySelector('#search-input'); b.value = arguments[0];
    b.dispatchEvent(new Event('input', { bubbles: true }));`, [mpn]);
  const row = `.row[data-lcsc="${lcsc}"]`;
  await until('the part\'s row', () => s.execute('return !!document.querySelector(arguments[0])', [row]));
  await s.click(await s.find(row));
  await until('the detail', () => s.execute(
    `return document.querySelector('[data-testid="detail"]')?.dataset.loading === 'false'`));
  // the symbol: its body outline colour on the schematic paper
  await s.click(await s.find('.tabs button:nth-child(2)'));
  const sym = await until('the drawn symbol', async () => {
    const st = await previewState([132, 0, 0]);
    if (st.msg) throw new Error(`symbol preview: ${st.msg}`);
    return st.drawn > 0 ? st : null;
  });
  assert.ok(sym.near > 200, `symbol outline pixels: ${JSON.stringify(sym)}`);
  assert.deepEqual(sym.rows, []);
  await shot('09-symbol');
  // the footprint: front copper pads, a layer panel, and F.Cu switched off and on
  await s.click(await s.find('.tabs button:nth-child(3)'));
  const fp = await until('the drawn footprint', async () => {
    const st = await previewState([200, 52, 52]);
    if (st.msg) throw new Error(`footprint preview: ${st.msg}`);
    return st.drawn > 0 && st.rows?.length ? st : null;
  });
  assert.ok(fp.near > 500, `copper pixels: ${JSON.stringify(fp)}`);
  assert.equal(fp.rows[0], 'F.Cu', JSON.stringify(fp.rows));
  await shot('10-footprint');
  const toggle = () => s.execute(`document.querySelector('[data-testid="preview-box"] ov-part-preview').shadowRoot
    .querySelector('.ov-layer-row[data-layer="F.Cu"]').click()`);
  await toggle();
  assert.equal((await previewState([200, 52, 52])).near, 0);
  await shot('11-footprint-copper-off');
  await toggle();
  assert.equal((await previewState([200, 52, 52])).near, fp.near);
});

test('the window cannot be made smaller than 800 x 600', async () => {
  await s.setRect({ width: 500, height: 400 });
  const r = await s.rect();
  assert.deepEqual([r.width, r.height], [800, 600]);
  await s.setRect({ width: 1000, height: 700 });
  const r2 = await s.rect();
  assert.deepEqual([r2.width, r2.height], [1000, 700]);
});

let passed = 0;
let failed = 0;
try {
  s = await startSession({ app, env });
  for (const t of tests) {
    try {
      await t.fn();
      passed++;
      console.log(`ok - ${t.name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL - ${t.name}\n  ${String(e?.stack ?? e).split('\n').join('\n  ')}`);
    }
  }
} catch (e) {
  failed++;
  console.log(`FAIL - starting the app under WebDriver\n  ${e?.stack ?? e}`);
} finally {
  if (s) await s.close().catch(() => {});
  if (failed && s) console.log(`--- driver and app output ---\n${s.driverOutput().slice(-4000)}`);
  // The app may still be writing its caches while it ends.
  removeScratch(scratch);
  api.stdin.end();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

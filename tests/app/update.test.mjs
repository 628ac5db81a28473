// Real-app update tests: the test build copied into a temporary per-user
// install tree, a local endpoint serving the manifest and packages signed at
// test time, and the updater and process facilities called the way the page
// calls them; then the same through the page itself, in install trees of
// their own whose homes hold an installed library (the local endpoint is the
// parts API too): the banner's "Update & restart" and the required-update
// overlay. Run under a display of its own (tests/app/run.sh).
//
//   OV_APP=/path/to/orvanta-parts node tests/app/update.test.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  demoLibrary, homeEnv, installLibrary, removeScratch, runCases, shot, startStandIn, until, withoutDesktopSession,
} from './support.mjs';
import { startSession } from './webdriver.mjs';

const built = resolve(process.env.OV_APP ?? 'build-win-test/orvanta-parts');
// The throwaway key pair the test build was configured with (cmake/updater.cmake).
const buildKey = join(dirname(built), 'update-test-key', 'update.key');
if (!existsSync(built) || !existsSync(buildKey)) {
  console.log(`no test build at ${built} with its update key (build it with -DOV_TEST_BUILD=ON)`);
  console.log('0 passed, 1 failed');
  process.exit(1);
}

const scratch = mkdtempSync(join(tmpdir(), 'ov-update-'));
const home = join(scratch, 'home');
const site = join(scratch, 'site');
const shots = join(dirname(built), 'app-test', 'shots');
for (const d of [home, site]) mkdirSync(d, { recursive: true });
// An install tree of the test build, and the file its updated program records into.
function makeTree(name) {
  const dir = join(scratch, name, 'orvanta-parts');
  mkdirSync(dir, { recursive: true });
  copyFileSync(built, join(dir, 'orvanta-parts'));
  chmodSync(join(dir, 'orvanta-parts'), 0o755);
  writeFileSync(join(dir, 'orvanta-import'), '#!/bin/sh\nexit 0\n');
  chmodSync(join(dir, 'orvanta-import'), 0o755);
  writeFileSync(join(dir, 'orvanta-parts.desktop'), '[Desktop Entry]\nName=Orvanta Parts\n');
  return { tree: dir, ran: join(scratch, name, 'ran.txt') };
}
const { tree, ran: ranFile } = makeTree('opt');
const sha = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');
const installedApp = sha(join(tree, 'orvanta-parts'));

// A package whose program is a stub that records where it ran from and with what.
function makePackage(name, version, secretKey, recordTo = ranFile) {
  const src = join(scratch, `src-${name}`);
  mkdirSync(join(src, 'icons'), { recursive: true });
  writeFileSync(join(src, 'orvanta-parts'), `#!/bin/sh\nprintf '%s\\n' "$0" "$@" > '${recordTo}'\n`);
  writeFileSync(join(src, 'orvanta-import'), '#!/bin/sh\nexit 0\n');
  writeFileSync(join(src, 'orvanta-parts.desktop'), '[Desktop Entry]\nName=Orvanta Parts\n');
  chmodSync(join(src, 'orvanta-parts'), 0o755);
  chmodSync(join(src, 'orvanta-import'), 0o755);
  // Incompressible, so the download comes in several chunks.
  writeFileSync(join(src, 'icons', '128x128.png'), randomBytes(300000));
  const file = join(site, `${name}.tar.gz`);
  execFileSync('tar', ['--format=ustar', '-C', src, '-czf', file, '.']);
  execFileSync('minisign', ['-S', '-s', secretKey, '-m', file, '-x', `${file}.minisig`, '-t',
    `orvanta-parts ${version} linux-x86_64`], { stdio: 'ignore' });
  return { url: `/files/${name}.tar.gz`, signature: readFileSync(`${file}.minisig`, 'utf8') };
}

const otherKey = join(scratch, 'other.key');
execFileSync('minisign', ['-G', '-f', '-W', '-p', join(scratch, 'other.pub'), '-s', otherKey], { stdio: 'ignore' });

// The local endpoint: the parts API stand-in, answering by rules.
demoLibrary(dirname(built), site);
const server = await startStandIn('parts-api/server.py', ['--root', site]);
const { base } = server;
const serve = (rules) => writeFileSync(join(site, 'rules.json'), JSON.stringify(rules));
const manifest = (version, pkg) => ({
  body: JSON.stringify({
    version, notes: 'Test release', pub_date: '2026-12-01T00:00:00Z',
    platforms: { 'linux-x86_64': { url: base + pkg.url, signature: pkg.signature } },
  }),
});

const env = withoutDesktopSession({
  ...process.env,
  ...homeEnv(home),
  OV_UPDATE_ENDPOINT: `${base}/releases/latest.json`,
});

let s;
// download_and_install with a channel, as the page calls it; the events in arrival order.
const install = (rid) => s.executeAsync(
  `const [rid, done] = arguments;
   const events = [];
   const channel = window.__OV__.channel((m) => events.push(m));
   window.__OV__.invoke('plugin:updater|download_and_install', { rid, onEvent: channel }).then(
     () => done({ ok: true, events }), (error) => done({ ok: false, error, events }));`,
  [rid],
);

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test('an answer 204 means no update', async () => {
  serve({ '/releases/latest.json': { status: 204, body: '' } });
  assert.deepEqual(await s.invoke('plugin:updater|check', {}), { ok: true, value: null });
});

test('a package signed by another key is refused and the tree stays as it is', async () => {
  serve({ '/releases/latest.json': manifest('0.4.0', makePackage('other', '0.4.0', otherKey)) });
  const found = await s.invoke('plugin:updater|check', {});
  assert.equal(found.ok, true, JSON.stringify(found));
  assert.equal(found.value.version, '0.4.0');
  const r = await install(found.value.rid);
  assert.equal(r.ok, false);
  assert.match(r.error, /signed with another key/);
  assert.equal(sha(join(tree, 'orvanta-parts')), installedApp);
  assert.equal(existsSync(`${tree}.old`), false);
  assert.equal(existsSync(`${tree}.new`), false);
});

test('v0.4.0 installs with its progress in order, and the restart starts the new program', async () => {
  serve({
    '/releases/latest.json': manifest('v0.4.0', makePackage('good', '0.4.0', buildKey)),
    '/files/good.tar.gz': { chunk_size: 65536, chunk_delay_ms: 20 },
  });
  const found = await s.invoke('plugin:updater|check', {});
  assert.equal(found.ok, true, JSON.stringify(found));
  assert.deepEqual(
    [found.value.currentVersion, found.value.version, found.value.body, found.value.date],
    ['0.3.0', '0.4.0', 'Test release', '2026-12-01T00:00:00Z'],
  );
  const r = await install(found.value.rid);
  assert.equal(r.ok, true, JSON.stringify(r));
  const size = readFileSync(join(site, 'good.tar.gz')).length;
  assert.deepEqual(r.events[0], { event: 'Started', data: { contentLength: size } });
  assert.deepEqual(r.events.at(-1), { event: 'Finished' });
  const chunks = r.events.slice(1, -1);
  assert.ok(chunks.length > 1 && chunks.every((e) => e.event === 'Progress'), JSON.stringify(r.events));
  assert.equal(chunks.reduce((n, e) => n + e.data.chunkLength, 0), size);
  assert.ok(existsSync(join(`${tree}.old`, 'orvanta-parts')));
  // The app ends once the new program is started; the session goes with it.
  await s.invoke('plugin:process|restart', {}).catch(() => {});
  const ran = await until('the new program', () => existsSync(ranFile) && readFileSync(ranFile, 'utf8'));
  assert.equal(ran.split('\n')[0], join(tree, 'orvanta-parts'));
});

// The same through the page: an install tree and a home of its own with the
// library installed, so the app opens on its main screen and checks at start.
let page = null;
let pageOutput = '';
async function startInstalled(name, { config = {}, waitForMain = true, prepare = () => {}, extraEnv = {} } = {}) {
  const made = makeTree(name);
  prepare(made.tree);
  const pageHome = join(scratch, name, 'home');
  await installLibrary(pageHome, base, site, config);
  page = await startSession({
    app: join(made.tree, 'orvanta-parts'),
    env: { ...env, ...homeEnv(pageHome), OV_API_BASE: base, ...extraEnv },
  });
  if (waitForMain) {
    await until('the main screen', () => page.execute(`return !!document.querySelector('[data-screen="main"]')`));
  }
  return made;
}
async function closePage() {
  if (!page) return;
  pageOutput = page.driverOutput();
  const old = page;
  page = null;
  // The app may have ended already (it restarted into the new program).
  await old.close().catch(() => {});
}
// What the banner or the overlay shows: its text, its button, its fill's width.
const shown = (css) => page.execute(`const b = document.querySelector(arguments[0]);
  return b && { text: b.querySelector('.text').innerText.replace(/\\s+/g, ' ').trim(),
    button: b.querySelector('button')?.innerText ?? null, fill: b.querySelector('.fill')?.style.width ?? null,
    focused: !!b.querySelector('button') && document.activeElement === b.querySelector('button') };`, [css]);
// The download under way: the fill past `from` % and not yet full.
const fillGrowing = (css, from = 0) => until('the fill growing', async () => {
  const b = await shown(css);
  const width = parseFloat(b?.fill);
  return width > from && width < 100 && b;
});
// Slow enough that the download can be seen in the window.
const slowly = { chunk_size: 16384, chunk_delay_ms: 120 };
const newProgram = (ran) => until('the new program', () => existsSync(ran) && readFileSync(ran, 'utf8'));
const BANNER = '[data-testid="update-banner"]';
const OVERLAY = '[data-testid="update-overlay"]';

test('the banner: "Update & restart" shows the download, another key\'s package fails, "Retry" installs and restarts',
  async () => {
    serve({
      '/releases/latest.json': manifest('0.4.0', makePackage('banner-other', '0.4.0', otherKey)),
      '/files/banner-other.tar.gz': slowly,
    });
    try {
      const { tree: dir, ran } = await startInstalled('banner');
      const installed = sha(join(dir, 'orvanta-parts'));
      const offered = await until('the banner', () => shown(BANNER));
      assert.deepEqual(offered, { text: 'v0.4.0 available', button: 'Update & restart', fill: null, focused: false });
      await shot(page, shots, 'update-01-banner');
      await page.click(await page.find(`${BANNER} button`));
      const loading = await fillGrowing(BANNER, 25);
      assert.deepEqual([loading.text, loading.button], ['Downloading update v0.4.0...', null]);
      await shot(page, shots, 'update-02-progress');
      const failed = await until('the failure', async () => {
        const b = await shown(BANNER);
        return b?.button === 'Retry' && b;
      });
      const refusal = 'the update package was refused: the package is signed with another key';
      assert.ok(failed.text.startsWith(`Update failed: ${refusal} (`), failed.text);
      assert.match(failed.text, /\([0-9A-F]{16}, expected [0-9A-F]{16}\)\. Check your connection and retry\.$/);
      await shot(page, shots, 'update-03-failed');
      assert.equal(sha(join(dir, 'orvanta-parts')), installed);
      assert.deepEqual([existsSync(`${dir}.old`), existsSync(`${dir}.new`), existsSync(ran)], [false, false, false]);

      serve({
        '/releases/latest.json': manifest('0.4.0', makePackage('banner-good', '0.4.0', buildKey, ran)),
        '/files/banner-good.tar.gz': slowly,
      });
      await page.click(await page.find(`${BANNER} button`));
      assert.equal((await fillGrowing(BANNER)).text, 'Downloading update v0.4.0...');
      assert.equal((await newProgram(ran)).split('\n')[0], join(dir, 'orvanta-parts'));
      assert.equal(sha(join(`${dir}.old`, 'orvanta-parts')), installed);
    } finally {
      await closePage();
    }
  });

test('the required-update overlay: no banner, "Update & restart" with nothing offered says so, "Retry" installs',
  async () => {
    // The library list says that libraries need v0.4.0; the endpoint offers nothing yet.
    const index = await (await fetch(`${base}/metadata.json`)).json();
    const required = { '/metadata.json': { body: JSON.stringify({ ...index, min_client_version: '0.4.0' }) } };
    serve({ ...required, '/releases/latest.json': { status: 204, body: '' } });
    try {
      const { tree: dir, ran } = await startInstalled('required');
      const offered = await until('the overlay', () => shown(OVERLAY));
      assert.deepEqual(offered, {
        text: 'A required app update is available (v0.4.0 or newer needed). Update to continue.',
        button: 'Update & restart', fill: null, focused: true,
      });
      const dialog = await page.execute(`const o = document.querySelector(arguments[0]);
        const main = document.querySelector('[data-screen="main"]');
        return [o.getAttribute('role'), o.getAttribute('aria-label'), main.inert]`, [OVERLAY]);
      assert.deepEqual(dialog, ['dialog', 'Required app update', true]);
      await shot(page, shots, 'update-04-overlay');
      await page.click(await page.find(`${OVERLAY} button`));
      const none = await until('the answer of the check', async () => {
        const b = await shown(OVERLAY);
        return b?.button === 'Retry' && b;
      });
      assert.deepEqual(none, { text: 'No update is available yet. Updating is required to continue; retry later.',
        button: 'Retry', fill: null, focused: true });
      // Both checks have answered 204 by now: no banner under the overlay.
      assert.equal(await shown(BANNER), null);

      serve({
        ...required,
        '/releases/latest.json': manifest('0.4.0', makePackage('required-good', '0.4.0', buildKey, ran)),
        '/files/required-good.tar.gz': slowly,
      });
      await page.click(await page.find(`${OVERLAY} button`));
      const loading = await fillGrowing(OVERLAY, 25);
      assert.match(loading.text, /^Downloading required update\.\.\. \d{1,2}%$/);
      await shot(page, shots, 'update-05-overlay-progress');
      assert.equal((await newProgram(ran)).split('\n')[0], join(dir, 'orvanta-parts'));
      assert.ok(existsSync(join(`${dir}.old`, 'orvanta-parts')));
    } finally {
      await closePage();
    }
  });

test('a package of unknown length keeps the overlay at 0 % until the app restarts into it', async () => {
  const index = await (await fetch(`${base}/metadata.json`)).json();
  const ran = join(scratch, 'unsized', 'ran.txt');
  serve({
    '/metadata.json': { body: JSON.stringify({ ...index, min_client_version: '0.4.0' }) },
    '/releases/latest.json': manifest('0.4.0', makePackage('unsized', '0.4.0', buildKey, ran)),
    '/files/unsized.tar.gz': { ...slowly, transfer: 'chunked' },
  });
  try {
    const { tree: dir } = await startInstalled('unsized');
    await until('the overlay', () => shown(OVERLAY));
    await page.click(await page.find(`${OVERLAY} button`));
    await until('the download', async () => (await shown(OVERLAY))?.text.startsWith('Downloading'));
    // Everything the overlay says from then until the app is gone.
    const seen = new Set();
    await until('the new program', async () => {
      const b = await shown(OVERLAY).catch(() => null);
      if (b) seen.add(`${b.text} | ${b.fill}`);
      return existsSync(ran);
    });
    assert.deepEqual([...seen], ['Downloading required update... 0% | 0%']);
    assert.equal(readFileSync(ran, 'utf8').split('\n')[0], join(dir, 'orvanta-parts'));
  } finally {
    await closePage();
  }
});

test('with automatic updates on, a found update installs at start without a banner', async () => {
  const ran = join(scratch, 'auto', 'ran.txt');
  serve({ '/releases/latest.json': manifest('0.4.0', makePackage('auto', '0.4.0', buildKey, ran)) });
  try {
    // The app may be gone before its page can be asked anything.
    const { tree: dir } = await startInstalled('auto', { config: { auto_update_app: true }, waitForMain: false });
    assert.equal((await newProgram(ran)).split('\n')[0], join(dir, 'orvanta-parts'));
  } finally {
    await closePage();
  }
});

test('a tree the updater may not replace: the banner shows the refusal as one sentence, the tree stays', async () => {
  serve({ '/releases/latest.json': manifest('0.4.0', makePackage('system', '0.4.0', buildKey)) });
  try {
    // Without its .desktop file the tree is not a per-user install.
    const { tree: dir, ran } = await startInstalled('system',
      { prepare: (d) => rmSync(join(d, 'orvanta-parts.desktop')) });
    const installed = sha(join(dir, 'orvanta-parts'));
    await until('the banner', () => shown(BANNER));
    await page.click(await page.find(`${BANNER} button`));
    const failed = await until('the failure', async () => {
      const b = await shown(BANNER);
      return b?.button === 'Retry' && b;
    });
    assert.equal(failed.text, 'Update failed: This installation cannot update itself; update it with your package '
      + 'manager. Check your connection and retry.');
    await shot(page, shots, 'update-06-system-install');
    assert.equal(sha(join(dir, 'orvanta-parts')), installed);
    assert.deepEqual([existsSync(`${dir}.old`), existsSync(`${dir}.new`), existsSync(ran)], [false, false, false]);
  } finally {
    await closePage();
  }
});

// The bound on a package's size, lowered in this test build so that the
// 300 kB package is over it: refused while it arrives, nothing installed and
// nothing of the download left beside the tree.
test('a package over the size bound: the banner shows the refusal, nothing of it stays', async () => {
  serve({
    '/releases/latest.json': manifest('0.4.0', makePackage('big', '0.4.0', buildKey)),
    '/files/big.tar.gz': { ...slowly, transfer: 'chunked' },
  });
  try {
    const { tree: dir, ran } = await startInstalled('big', { extraEnv: { OV_TEST_MAX_UPDATE_BYTES: '262144' } });
    const installed = sha(join(dir, 'orvanta-parts'));
    await until('the banner', () => shown(BANNER));
    await page.click(await page.find(`${BANNER} button`));
    await until('the download', async () => (await shown(BANNER))?.text.startsWith('Downloading'));
    const failed = await until('the failure', async () => {
      const b = await shown(BANNER);
      return b?.button === 'Retry' && b;
    });
    assert.equal(failed.text, 'Update failed: the update package was refused: it is larger than 262144 bytes, '
      + 'the most an update may be. Check your connection and retry.');
    assert.equal(sha(join(dir, 'orvanta-parts')), installed);
    assert.deepEqual(readdirSync(dirname(dir)).sort(), ['home', 'orvanta-parts']);
    assert.equal(existsSync(ran), false);
  } finally {
    await closePage();
  }
});

await runCases(tests, {
  setup: async () => {
    s = await startSession({ app: join(tree, 'orvanta-parts'), env });
    await until('the bridge', () => s.execute('return !!window.__OV__'));
  },
  output: () => `${s?.driverOutput() ?? ''}\n--- the page tests' app ---\n${page?.driverOutput() ?? pageOutput}`,
  cleanup: async () => {
    if (s) await s.close().catch(() => {});
    await closePage();
    server.stop();
    removeScratch(scratch);
  },
});

// Real-app update tests: the test build copied into a temporary per-user
// install tree, a local endpoint serving the manifest and packages signed at
// test time, and the updater and process facilities called the way the page
// calls them. Run under a display of its own (tests/app/run.sh).
//
//   OV_APP=/path/to/orvanta-parts node tests/app/update.test.mjs
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startSession } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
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
const tree = join(scratch, 'opt', 'orvanta-parts');
const ranFile = join(scratch, 'ran.txt');
for (const d of [home, site, tree]) mkdirSync(d, { recursive: true });
copyFileSync(built, join(tree, 'orvanta-parts'));
chmodSync(join(tree, 'orvanta-parts'), 0o755);
writeFileSync(join(tree, 'orvanta-import'), '#!/bin/sh\nexit 0\n');
chmodSync(join(tree, 'orvanta-import'), 0o755);
writeFileSync(join(tree, 'orvanta-parts.desktop'), '[Desktop Entry]\nName=Orvanta Parts\n');
const sha = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');
const installedApp = sha(join(tree, 'orvanta-parts'));

// A package whose program is a stub that records where it ran from and with what.
function makePackage(name, version, secretKey) {
  const src = join(scratch, `src-${name}`);
  mkdirSync(join(src, 'icons'), { recursive: true });
  writeFileSync(join(src, 'orvanta-parts'), `#!/bin/sh\nprintf '%s\\n' "$0" "$@" > '${ranFile}'\n`);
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
const server = spawn('python3', [join(here, '..', '..', 'tools', 'parts-api', 'server.py'), '--root', site,
  '--exit-with-stdin'], { stdio: ['pipe', 'pipe', 'inherit'] });
const port = await new Promise((res, rej) => {
  let out = '';
  server.stdout.on('data', (d) => {
    out += d;
    if (out.includes('\n')) res(Number(out.split('\n')[0]));
  });
  server.once('exit', () => rej(new Error('the local endpoint did not start')));
});
const base = `http://127.0.0.1:${port}`;
const serve = (rules) => writeFileSync(join(site, 'rules.json'), JSON.stringify(rules));
const manifest = (version, pkg) => ({
  body: JSON.stringify({
    version, notes: 'Test release', pub_date: '2026-12-01T00:00:00Z',
    platforms: { 'linux-x86_64': { url: base + pkg.url, signature: pkg.signature } },
  }),
});

const env = {
  ...process.env,
  HOME: home,
  XDG_DATA_HOME: join(home, '.local/share'),
  XDG_CONFIG_HOME: join(home, '.config'),
  XDG_CACHE_HOME: join(home, '.cache'),
  OV_UPDATE_ENDPOINT: `${base}/releases/latest.json`,
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, fn, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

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

let passed = 0;
let failed = 0;
try {
  s = await startSession({ app: join(tree, 'orvanta-parts'), env });
  await until('the bridge', () => s.execute('return !!window.__OV__'));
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
  server.stdin.end();
  rmSync(scratch, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

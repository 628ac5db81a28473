// Pieces the real-app tests share: waiting for a condition, the local
// stand-in servers, a home whose data directory already holds an installed
// library (so the app opens on the main screen), screenshots and the loop
// that runs the cases and prints "N passed, N failed".
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, fn, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// Starts one of the tools/ stand-ins (it prints its port on the first line
// and ends when its standard input closes).
export async function startStandIn(script, args) {
  const child = spawn('python3', [join(repo, 'tools', script), ...args, '--exit-with-stdin'],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((res, rej) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) res(Number(out.split('\n')[0]));
    });
    child.once('exit', (code) => rej(new Error(`${script} ended (${code})`)));
  });
  return { port, base: `http://127.0.0.1:${port}`, stop: () => child.stdin.end() };
}

// Removes a test's scratch folder; a folder that cannot be removed (a process
// outside the test still writing into it) is reported, not a failed test.
export function removeScratch(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch (e) {
    console.error(`could not remove ${dir}: ${e.message}`);
  }
}

// The environment of an app whose home is `home`: its base directories and
// a temporary directory (made here) in it, where the app makes and clears
// away its import folders and KiCad keeps its instance file, instead of the
// machine's /tmp.
export function homeEnv(home) {
  mkdirSync(join(home, 'tmp'), { recursive: true });
  return {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    TMPDIR: join(home, 'tmp'),
  };
}

// `env` without what leads to the desktop session of whoever runs the tests
// (its session bus, by address or in its runtime directory, its keyring and
// Wayland display), through which the app would reach that user's keychain;
// the X display the tests run on stays.
export function withoutDesktopSession(env) {
  const out = { ...env };
  for (const v of ['DBUS_SESSION_BUS_ADDRESS', 'XDG_RUNTIME_DIR', 'GNOME_KEYRING_CONTROL', 'WAYLAND_DISPLAY']) {
    delete out[v];
  }
  return out;
}

// A small generated library "ov-catalog" put into the parts API's root;
// generated once per build directory.
export function demoLibrary(buildDir, apiRoot) {
  const made = join(buildDir, 'app-test', 'small-catalog.sqlite3');
  if (!existsSync(made)) {
    mkdirSync(dirname(made), { recursive: true });
    execFileSync(join(buildDir, 'ovgen'), ['--out', `${made}.part`, '--parts', '2000', '--seed', '1']);
    renameSync(`${made}.part`, made);
  }
  const file = join(apiRoot, 'ov-catalog.sqlite3');
  if (!existsSync(file)) copyFileSync(made, file);
  return file;
}

// Installs the parts API's "ov-catalog" into `home` as a finished first
// download leaves it: the file, and a config that names it with the version
// the API lists (so no library update is offered).
export async function installLibrary(home, api, apiRoot, extra = {}) {
  const index = await (await fetch(`${api}/metadata.json`)).json();
  const entry = index.databases.find((d) => d.key === 'ov-catalog');
  const dataDir = join(homeEnv(home).XDG_DATA_HOME, 'orvanta-parts');
  mkdirSync(dataDir, { recursive: true });
  copyFileSync(join(apiRoot, 'ov-catalog.sqlite3'), join(dataDir, 'ov-catalog.sqlite3'));
  const installed = { version: entry.version, updated_at: entry.updated_at, schema_version: entry.schema_version,
    min_client_version: entry.min_client_version };
  writeFileSync(join(dataDir, 'config.json'), JSON.stringify({
    installed_libraries: ['ov-catalog'], library_versions: { 'ov-catalog': entry.updated_at },
    installed_db: { 'ov-catalog': installed }, auto_update_app: false, auto_update_db: false, ...extra,
  }));
}

// GTK's folder chooser opens on its list of recent files, and the "/" that
// begins a typed path switches it to its location entry: keys that reach the
// app together with that "/" go to the entry before it is realized, and GTK
// drops them. The chooser of an app with this home's settings (the
// environment answered here) opens in a folder with its location entry shown
// and focused, so a typed path goes whole into the entry.
export function chooserSettings(home) {
  const dir = join(homeEnv(home).XDG_CONFIG_HOME, 'glib-2.0', 'settings');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'keyfile'),
    "[org/gtk/settings/file-chooser]\nlocation-mode='filename-entry'\nstartup-mode='cwd'\n");
  return { GSETTINGS_BACKEND: 'keyfile' };
}

// Types keys through XTest (xkeys.py) into the window with the input focus
// while the app's process `pid` is held, so that they all reach the app in one
// batch, as when the machine is busy: what is typed so must not depend on how
// soon the app takes each key.
// The display itself may wait on the held app (a grab of the server that the
// app holds at that moment): then the keys are typed with the app running.
export function typeHeld(pid, keys) {
  const xkeys = [join(repo, 'tests', 'app', 'xkeys.py'), ...keys];
  process.kill(pid, 'SIGSTOP');
  try {
    execFileSync('python3', xkeys, { timeout: 5000 });
    return;
  } catch {
    // typed below
  } finally {
    process.kill(pid, 'SIGCONT');
  }
  execFileSync('python3', xkeys, { timeout: 15000 });
}

// The picture of the window once the page has painted what its document holds.
export async function shot(session, dir, name) {
  await session.executeAsync(`const done = arguments[0];
    requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.png`), Buffer.from(await session.screenshot(), 'base64'));
}

// Runs the cases in order and prints one line per case and the totals;
// `cleanup` runs whatever happened. Exits non-zero on any failure.
export async function runCases(tests, { setup = async () => {}, cleanup = async () => {}, output = () => '' }) {
  let passed = 0;
  let failed = 0;
  try {
    await setup();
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
    if (failed) console.log(`--- driver and app output ---\n${output().slice(-4000)}`);
    await cleanup();
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

// Real-app sign-in tests: the toolbar's sign-in button in the test build,
// driven through WebKitWebDriver, against the local web-site stand-in
// (tools/site/server.py) and a keychain of its own. The desktop opener is a
// fake "xdg-open" first on PATH that plays the browser: it records the
// address, waits until the test lets it go on, then follows the site's
// redirect to the app's loopback listener with curl.
//
// The app keeps the session token in the Secret Service, so the whole test
// runs on a private session bus with an unlocked gnome-keyring in a scratch
// home: the script starts itself again under dbus-run-session.
//
//   OV_APP=/path/to/orvanta-parts xvfb-run -a node tests/app/account.test.mjs
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  demoLibrary, homeEnv, installLibrary, removeScratch, runCases, shot, startStandIn, until,
} from './support.mjs';
import { startSession } from './webdriver.mjs';

const app = resolve(process.env.OV_APP ?? 'build-win-test/orvanta-parts');
if (!existsSync(app)) {
  console.log(`no app at ${app} (build it with -DOV_TEST_BUILD=ON)`);
  console.log('0 passed, 1 failed');
  process.exit(1);
}

if (!process.env.OV_ACCOUNT_HOME) {
  for (const tool of ['dbus-run-session', 'gnome-keyring-daemon', 'secret-tool', 'curl']) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) {
      console.log(`${tool} is missing (packages dbus, gnome-keyring, libsecret-tools, curl)`);
      console.log('0 passed, 1 failed');
      process.exit(1);
    }
  }
  // The keyring keeps its files under this home; the bus ends with the test.
  const home = mkdtempSync(join(tmpdir(), 'ov-account-'));
  mkdirSync(join(home, 'run'), { mode: 0o700 });
  const env = { ...process.env, ...homeEnv(home), XDG_RUNTIME_DIR: join(home, 'run'), OV_ACCOUNT_HOME: home };
  for (const v of ['DBUS_SESSION_BUS_ADDRESS', 'GNOME_KEYRING_CONTROL']) delete env[v];
  // The bus listens in the home's runtime directory (the system's session
  // configuration would put its socket in /tmp).
  writeFileSync(join(home, 'bus.conf'), `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=${join(home, 'run')}</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const r = spawnSync('timeout', ['-k', '10', '300', 'dbus-run-session', `--config-file=${join(home, 'bus.conf')}`,
    '--', 'bash', '-c',
    'eval "$(printf pw | timeout 20 gnome-keyring-daemon --unlock --components=secrets --daemonize)" >/dev/null\n' +
    'export GNOME_KEYRING_CONTROL\nexec "$0" "$1"', process.execPath, fileURLToPath(import.meta.url)],
  { env, stdio: 'inherit' });
  removeScratch(home);
  if (r.status !== 0 && r.status !== 1) {
    console.log(`the keyring session ended with ${r.status ?? r.signal}`);
    console.log('0 passed, 1 failed');
  }
  process.exit(r.status ?? 1);
}

const home = process.env.OV_ACCOUNT_HOME;
const buildDir = dirname(app);
const shots = join(buildDir, 'app-test', 'shots');
const bin = join(home, 'bin');
const browser = join(home, 'browser');
mkdirSync(bin, { recursive: true });
mkdirSync(browser, { recursive: true });
const opened = join(browser, 'opened.txt');
// Visit n (1, 2, ...) waits for "go.n", then saves the page the browser ends on as "page.n".
writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh
cd '${browser}' || exit 1
printf '%s\\n' "$1" >> opened.txt
n=$(wc -l < opened.txt)
(
  i=0
  while [ ! -e "go.$n" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
  curl -s -L --max-time 20 -o "page.$n.part" "$1"
  mv "page.$n.part" "page.$n"
) </dev/null >/dev/null 2>&1 &
`);
chmodSync(join(bin, 'xdg-open'), 0o755);

const apiRoot = join(buildDir, 'app-test', 'account-api');
mkdirSync(apiRoot, { recursive: true });
demoLibrary(buildDir, apiRoot);
const api = await startStandIn('parts-api/server.py', ['--root', apiRoot]);
const siteRules = join(home, 'site-rules.json');
const siteRule = (rules) => writeFileSync(siteRules, JSON.stringify(rules));
siteRule({});
const site = await startStandIn('site/server.py', ['--rules', siteRules, '--name', 'Ada Lovelace',
  '--email', 'ada@example.com']);
await installLibrary(home, api.base, apiRoot);

const env = {
  ...process.env,
  ...homeEnv(home),
  OV_API_BASE: api.base,
  OV_SITE_BASE: site.base,
  // Kept off the network: the parts API has no releases, so no update is offered.
  OV_UPDATE_ENDPOINT: `${api.base}/releases/latest.json`,
  PATH: `${bin}:${process.env.PATH}`,
};
const siteState = async () => (await fetch(`${site.base}/__stand-in/state`)).json();
const openedLines = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
const storedToken = () => {
  const r = spawnSync('secret-tool', ['lookup', 'service', 'com.orvanta.parts', 'username', 'session-token'],
    { encoding: 'utf8', timeout: 10000 });
  return r.status === 0 ? r.stdout : null;
};
const signInUrl = new RegExp(`^${site.base.replace(/\./g, '\\.')}/auth/desktop\\?port=(\\d+)&state=[0-9a-f]{32}$`);

let s;
let lastOutput = '';
const closeSession = async () => {
  if (!s) return;
  lastOutput = s.driverOutput();
  const old = s;
  s = null;
  await old.close().catch(() => {});
};
const button = () => s.execute(`const b = document.querySelector('[data-testid="account-button"]');
  return b && { text: b.innerText.trim(), title: b.title, disabled: b.disabled };`);
const signInError = () => s.execute(
  `return document.querySelector('[data-testid="sign-in-error"]')?.textContent.trim() ?? null`);
const start = async (extraEnv = {}) => {
  s = await startSession({ app, env: { ...env, ...extraEnv } });
  await until('the main screen', () => s.execute(`return !!document.querySelector('[data-screen="main"]')`));
};

// Clicks "Sign in", checks the button while the browser is out, lets the
// browser go on, and answers the page the browser ended on.
async function signInThroughBrowser(name) {
  const visit = openedLines().length + 1;
  assert.deepEqual(await button(), { text: 'Sign in', title: 'Sign in with Google', disabled: false });
  await s.click(await s.find('[data-testid="account-button"]'));
  const url = await until('the browser', () => openedLines()[visit - 1]);
  assert.match(url, signInUrl);
  assert.deepEqual(await button(), { text: 'Signing in…', title: 'Sign in with Google', disabled: true });
  if (name) await shot(s, shots, name);
  writeFileSync(join(browser, `go.${visit}`), '');
  const page = join(browser, `page.${visit}`);
  return until('the browser\'s page', () => existsSync(page) && readFileSync(page, 'utf8'));
}

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

test('a sign-in the site or the callback refuses leaves the button signed out and the keychain empty', async () => {
  const cases = [
    // [site rules, what goes wrong]
    [{ '/auth/desktop': { omit: 'token' } }, 'no token'],
    [{ '/api/auth/get-session': { status: 401 } }, 'a token the site does not accept'],
  ];
  for (const [rules, what] of cases) {
    siteRule(rules);
    const page = await signInThroughBrowser();
    assert.doesNotMatch(page, /Signed in to Orvanta Parts/, what);
    await until(`the button back after ${what}`, async () => {
      const b = await button();
      return b.text === 'Sign in' && !b.disabled;
    });
    assert.equal(storedToken(), null, what);
  }
  siteRule({});
});

test('"Sign in" opens the site in the browser; the callback signs in and the button names the user', async () => {
  const page = await signInThroughBrowser('account-01-signing-in');
  assert.match(page, /Signed in to Orvanta Parts/);
  await until('the signed-in button', async () => (await button()).text === 'Ada Lovelace');
  assert.deepEqual(await button(),
    { text: 'Ada Lovelace', title: 'Signed in as ada@example.com — click to sign out', disabled: false });
  await shot(s, shots, 'account-02-signed-in');
  const token = storedToken();
  assert.match(token ?? '', /^st_[0-9a-f]{32}$/);
  assert.ok((await siteState()).tokens.includes(token));
});

test('the next start restores the session from the keychain without the browser', async () => {
  await closeSession();
  const browserVisits = openedLines().length;
  await start();
  await until('the restored user', async () => (await button())?.text === 'Ada Lovelace');
  assert.equal(openedLines().length, browserVisits);
});

test('clicking the name signs out: the site is told, the keychain entry goes, the button says "Sign in"', async () => {
  const token = storedToken();
  const before = await siteState();
  await s.click(await s.find('[data-testid="account-button"]'));
  await until('the signed-out button', async () => {
    const b = await button();
    return b.text === 'Sign in' && !b.disabled;
  });
  await shot(s, shots, 'account-03-signed-out');
  const after = await siteState();
  assert.equal(after.sign_outs, before.sign_outs + 1);
  assert.ok(!after.tokens.includes(token));
  assert.equal(storedToken(), null);
  // A start after the sign-out finds no session.
  await closeSession();
  await start();
  assert.deepEqual(await s.invoke('auth_session', {}), { ok: true, value: null });
  assert.equal((await button()).text, 'Sign in');
});

test('a callback with another state is refused; at the time limit the button is back to "Sign in"', async () => {
  // Another state may come from any local program, so the wait goes on for
  // the right one until the limit, shortened here.
  await closeSession();
  await start({ OV_SIGNIN_TIMEOUT_SECS: '3' });
  siteRule({ '/auth/desktop': { state: '0123456789abcdef0123456789abcdef' } });
  const page = await signInThroughBrowser();
  assert.match(page, /Sign-in to Orvanta Parts failed/);
  await until('the button back', async () => {
    const b = await button();
    return b.text === 'Sign in' && !b.disabled;
  });
  assert.equal(await signInError(), 'Sign-in failed: sign-in state mismatch — please retry');
  assert.equal(storedToken(), null);
  siteRule({});
});

test('without a keychain service the sign-in fails: the browser is told, the button stays "Sign in"', async () => {
  await closeSession();
  await start({ DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(home, 'no-bus')}` });
  const before = await siteState();
  const page = await signInThroughBrowser();
  assert.match(page, /Sign-in to Orvanta Parts failed/);
  await until('the button back', async () => {
    const b = await button();
    return b.text === 'Sign in' && !b.disabled;
  });
  // The site did accept the token; only the keychain refused it, and the failure shows beside the button.
  assert.match(await signInError(), /^Sign-in failed: could not store the session in the desktop keychain: /);
  await shot(s, shots, 'account-04-keychain-failed');
  assert.equal((await siteState()).tokens.length, before.tokens.length + 1);
  assert.deepEqual(await s.invoke('auth_session', {}), { ok: true, value: null });
});

await runCases(tests, {
  setup: start,
  output: () => (s ? s.driverOutput() : lastOutput),
  cleanup: async () => {
    await closeSession();
    api.stop();
    site.stop();
  },
});

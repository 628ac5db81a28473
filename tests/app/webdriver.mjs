// A small WebDriver client over plain HTTP, and the start and stop of
// WebKitWebDriver with the app under test.
import { execFileSync, spawn } from 'node:child_process';
import { basename } from 'node:path';
import { createServer } from 'node:net';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class WebDriverError extends Error {}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async cmd(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = await res.json();
    if (!res.ok) throw new WebDriverError(`${method} ${path}: ${data.value?.error}: ${data.value?.message}`);
    return data.value;
  }

  title() { return this.cmd('GET', '/title'); }
  url() { return this.cmd('GET', '/url'); }
  rect() { return this.cmd('GET', '/window/rect'); }
  setRect(r) { return this.cmd('POST', '/window/rect', r); }
  handles() { return this.cmd('GET', '/window/handles'); }
  screenshot() { return this.cmd('GET', '/screenshot'); }
  execute(script, args = []) { return this.cmd('POST', '/execute/sync', { script, args }); }
  executeAsync(script, args = []) { return this.cmd('POST', '/execute/async', { script, args }); }
  async find(css) {
    const el = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return Object.values(el)[0];
  }
  text(el) { return this.cmd('GET', `/element/${el}/text`); }
  click(el) { return this.cmd('POST', `/element/${el}/click`, {}); }
  type(el, text) { return this.cmd('POST', `/element/${el}/value`, { text }); }
  async findAll(css) {
    const els = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return els.map((e) => Object.values(e)[0]);
  }

  // Runs the page's own `invoke` and reports how its promise settled.
  invoke(name, args) {
    return this.executeAsync(
      `const [name, args, done] = arguments;
       window.__OV__.invoke(name, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error, type: typeof error }));`,
      [name, args],
    );
  }
}

// Starts WebKitWebDriver and a session whose browser is the app.
export async function startSession({ app, env, browserName = 'orvanta-parts' }) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  driver.stdout.on('data', (d) => (output += d));
  driver.stderr.on('data', (d) => (output += d));
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      const res = await fetch(`${base}/status`);
      if (res.ok) break;
    } catch {
      // not listening yet
    }
    if (i > 100) throw new Error(`WebKitWebDriver did not start:\n${output}`);
    await sleep(100);
  }
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: { browserName, 'webkitgtk:browserOptions': { binary: app, args: [] } },
      },
    }),
  });
  const data = await res.json();
  if (!res.ok) {
    driver.kill();
    throw new Error(`no session: ${JSON.stringify(data)}\n${output}`);
  }
  const session = new Session(base, data.value.sessionId);
  session.driverOutput = () => output;
  // The app's process id: WebKitWebDriver's child that runs the app's binary.
  session.appPid = () => {
    const out = execFileSync('ps', ['-o', 'pid=,comm=', '--ppid', String(driver.pid)], { encoding: 'utf8' });
    const name = basename(app).slice(0, 15); // the kernel keeps 15 characters of the name
    const line = out.split('\n').find((l) => l.trim().split(/\s+/)[1] === name);
    if (!line) throw new Error(`no ${name} process below WebKitWebDriver:\n${out}`);
    return Number(line.trim().split(/\s+/)[0]);
  };
  // Everything below WebKitWebDriver: the app and its web and network processes.
  const tree = () => {
    const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid='], { encoding: 'utf8' });
    const parent = new Map(out.trim().split('\n').map((l) => l.trim().split(/\s+/).map(Number)));
    const below = (pid) => { for (let p = parent.get(pid); p; p = parent.get(p)) if (p === driver.pid) return true; return false; };
    return [...parent.keys()].filter(below);
  };
  const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };
  // Ends the session and waits (up to 10 s) until the app's processes are
  // gone, so that nothing still writes into the test's home after this.
  session.close = async () => {
    let pids = [];
    try {
      pids = tree();
    } catch {
      // no ps answer: nothing to wait for
    }
    try {
      await fetch(`${base}/session/${session.id}`, { method: 'DELETE' });
    } finally {
      const end = Date.now() + 10000;
      while (pids.some(alive) && Date.now() < end) await sleep(100);
      for (const pid of pids.filter(alive)) {
        try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
      }
      driver.kill();
    }
  };
  return session;
}

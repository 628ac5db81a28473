// Page tests: the production bundle (web/build) in headless Chromium, with a
// fake native command channel on `window.__OV__` whose answers each test
// gives when it chooses. Ends with "N passed, N failed"; exits non-zero on
// failure.
//
//   npm run build -w web && node tests/page/run.mjs [name filter]
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
// OV_PAGE_BUILD points at another build of the page (an older one, say).
const buildDir = resolve(process.env.OV_PAGE_BUILD ?? resolve(here, '../../web/build'));
const ORIGIN = 'https://ov.test';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
  '.wasm': 'application/wasm', '.svg': 'image/svg+xml' };

const tests = [];
/** `context` overrides the browser context's options (zone, locale) for one test. */
const test = (name, fn, context = {}) => tests.push({ name, fn, context });

// ---- helpers -------------------------------------------------------------

const config = (installed = []) => ({
  kicad_path: null, kicad_version: null, installed_libraries: installed, recent_projects: [],
  auto_update_app: false, auto_update_db: false, library_versions: {}, installed_db: {},
  import_link_mouser: true, import_link_digikey: true, import_field_lcsc: true,
});
const lib = (key, extra = {}) => ({
  key, name: `Library ${key}`, description: `About ${key}`, size_mb: 12.4, parts_total: 20000, installed: false,
  updated_at: '2026-01-01', version: '1', update_available: false, compatible: true, ...extra,
});
const listing = (libraries) => ({ libraries, update_required: false, min_client_version: null });
const row = (lcsc, extra = {}) => ({
  lcsc, category: 'Resistors', subcategory: 'Chip Resistor', mfr: `MPN-${lcsc}`, package: '0603', joints: 2,
  manufacturer: 'UNI-ROYAL', description: `Part ${lcsc}`, datasheet: '', stock: 1000 + lcsc, unit_price: 0.001,
  basic: false, preferred: false, has_cad: true, has_model: false, source: 'jlc', source_pn: `C${lcsc}`, ...extra,
});
const rows = (from, n, extra) => Array.from({ length: n }, (_, i) => row(from + i, extra));

/** A little more than one frame of a 60 Hz clock. */
const FRAME_MS = 20;

class Page {
  constructor(page, errors = []) {
    this.p = page;
    this.seen = 0;
    /** The page's uncaught errors; a test that causes some on purpose takes them out. */
    this.errors = errors;
  }
  calls() {
    return this.p.evaluate(() => window.__fake.calls);
  }
  /** Waits for the next logged call (after those already taken) and returns it; checks its command. */
  async next(cmd) {
    const end = Date.now() + 10000;
    for (;;) {
      const calls = await this.calls();
      if (calls.length > this.seen) {
        const call = calls[this.seen++];
        if (cmd !== undefined) assert.equal(call.cmd, cmd, `call ${this.seen}: ${JSON.stringify(call)}`);
        return call;
      }
      if (Date.now() > end) throw new Error(`no call ${cmd ?? ''} after ${JSON.stringify(calls.map((c) => c.cmd))}`);
      await new Promise((r) => setTimeout(r, 10));
    }
  }
  /** The calls logged and not yet taken. */
  async rest() {
    const calls = await this.calls();
    const out = calls.slice(this.seen);
    this.seen = calls.length;
    return out;
  }
  answer(call, value) {
    return this.p.evaluate(([id, v]) => window.__fake.answer(id, v), [call.id, value]);
  }
  fail(call, text) {
    return this.p.evaluate(([id, t]) => window.__fake.fail(id, t), [call.id, text]);
  }
  emit(event, payload) {
    return this.p.evaluate(([e, v]) => window.__fake.emit(e, v), [event, payload]);
  }
  /** Lets the page's pending promise reactions and its rendering run. */
  settle() {
    // A message-channel task: it runs also while a test holds the page's clock.
    return this.p.evaluate(async () => {
      for (let i = 0; i < 3; i++) {
        await new Promise((r) => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => r();
          ch.port2.postMessage(0);
        });
      }
    });
  }
  text(sel) {
    return this.p.locator(sel).innerText();
  }
  count(sel) {
    return this.p.locator(sel).count();
  }
  /** Start-up with installed libraries, answered in order, up to the main screen. */
  async bootMain({ libs = [lib('ov-catalog', { installed: true })], tree = [], cfg = config(['ov-catalog']),
    user = null, kicad = null, update = null } = {}) {
    await this.answer(await this.next('auth_session'), user);
    await this.answer(await this.next('get_app_config'), cfg);
    await this.answer(await this.next('detect_kicad'), kicad);
    await this.answer(await this.next('get_available_libraries'), listing(libs));
    await this.answer(await this.next('get_categories'), tree);
    await this.next('listen:download-progress');
    await this.answer(await this.next('plugin:updater|check'), update);
    await this.p.locator('[data-screen="main"]').waitFor();
  }
  /** Opens the settings sheet and answers the library list and the status queries in turn. */
  async openSettings(libs, statuses = {}) {
    await this.p.locator('[data-testid="settings-button"]').click();
    await this.answer(await this.next('get_available_libraries'), listing(libs));
    for (const l of libs.filter((x) => x.installed)) {
      const call = await this.next('get_library_status');
      assert.deepEqual(call.args, { key: l.key });
      const s = statuses[l.key];
      if (typeof s === 'string') await this.fail(call, s);
      else await this.answer(call, s ?? { key: l.key, installed: true, size_mb: 1, path: `/data/${l.key}.db` });
    }
    await this.p.locator('[data-testid="settings-sheet"]').waitFor();
  }
  /** Types into the search box and answers the first page and its three facet lists. */
  async search(text, first, { facets = [[], [], []] } = {}) {
    await this.p.locator('#search-input').fill(text);
    const call = await this.next('search_parts');
    await this.answer(call, first);
    await this.answerFacets(facets);
    return call;
  }
  /**
   * Installs the page's clock (timers and animation frames run only as the
   * test moves it on); later helpers that wait on a drawn frame move it.
   */
  async holdClock(options) {
    await this.p.clock.install(options);
    this.clockHeld = true;
  }
  /** Lets the page draw a frame: a real one, or one frame's time on a held clock. */
  async frame() {
    if (this.clockHeld) await this.p.clock.runFor(FRAME_MS);
    else await this.p.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  }
  /** Answers the three facet lists that follow a first page (asked once its rows are drawn). */
  async answerFacets([cats, mfrs, pkgs]) {
    await this.frame();
    const a = await this.next('get_categories');
    const b = await this.next('get_manufacturers');
    const c = await this.next('get_packages');
    await this.answer(a, cats);
    await this.answer(b, mfrs);
    await this.answer(c, pkgs);
    return [a, b, c];
  }
  /** Searches `text`, answers its first page and returns its three facet lists, asked and not answered. */
  async searchListsHeld(text, first) {
    await this.p.locator('#search-input').fill(text);
    await this.answer(await this.next('search_parts'), first);
    await this.frame();
    return [await this.next('get_categories'), await this.next('get_manufacturers'), await this.next('get_packages')];
  }
  scrollToEnd() {
    return this.p.locator('[data-testid="result-list"]').evaluate((el) => el.scrollTo(0, el.scrollHeight));
  }
}

// ---- start-up ------------------------------------------------------------

test('start-up calls its commands one after the other, then focuses the search box', async (t) => {
  const order = [];
  const take = async (cmd, value) => {
    const call = await t.next(cmd);
    order.push(cmd);
    await t.settle();
    // Nothing further goes out while this answer is outstanding.
    assert.deepEqual((await t.rest()).map((c) => c.cmd), [], `after ${cmd}`);
    await t.answer(call, value);
  };
  const session = await t.next('auth_session');
  await take('get_app_config', config(['ov-catalog']));
  await take('detect_kicad', { path: '/usr/bin/kicad', version: '9.0.8' });
  assert.equal(await t.count('[data-screen="loading"]'), 1);
  await take('get_available_libraries', listing([lib('ov-catalog', { installed: true })]));
  await t.next('get_categories');
  await t.next('listen:download-progress');
  await t.answer(await t.next('plugin:updater|check'), null);
  await t.p.locator('[data-screen="main"]').waitFor();
  await t.answer(session, { id: 'u', email: 'a@b.c', name: null, image: null });
  await t.p.waitForFunction(() => document.activeElement?.id === 'search-input');
  await t.settle();
  assert.deepEqual((await t.rest()).map((c) => c.cmd), []);
});

test('start-up sends its first command before the preview script runs, and the preview element is defined after',
  async (t) => {
    const session = await t.next('auth_session');
    assert.equal(await t.p.evaluate(() => window.__fake.previewAtFirstCall), false);
    await t.p.waitForFunction(() => customElements.get('ov-part-preview') !== undefined);
    await t.answer(session, null);
    await t.answer(await t.next('get_app_config'), config(['ov-catalog']));
    await t.answer(await t.next('detect_kicad'), null);
    await t.answer(await t.next('get_available_libraries'), listing([lib('ov-catalog', { installed: true })]));
    await t.p.locator('[data-screen="main"]').waitFor();
  });

test('the compositor warm-up: drawn once after the main screen\'s first frame, unseen and untouchable, then gone',
  async (t) => {
    // Everything is recorded in the page: the warm-up lives a few frames only.
    await t.p.evaluate(() => {
      const log = { frames: -1, mainDrawn: false, added: [], removed: [] };
      window.__warmLog = log;
      const sel = '[data-testid="compositor-warmup"]';
      const count = () => requestAnimationFrame(() => { log.frames++; count(); });
      const paint = (s) => [s.color, s.borderTopColor, s.backgroundColor, s.outlineStyle, s.boxShadow];
      new MutationObserver(() => {
        if (log.frames < 0 && document.querySelector('[data-screen="main"]')) {
          log.frames = 0;
          count();
          // A task queued from the main screen's frame runs once that frame is drawn.
          requestAnimationFrame(() => setTimeout(() => { log.mainDrawn = true; }, 0));
        }
        const el = document.querySelector(sel);
        if (el && log.added.length === log.removed.length) {
          const s = getComputedStyle(el);
          const turned = el.querySelector('.turned');
          const scroller = el.querySelector('.scroller');
          const r = scroller.getBoundingClientRect();
          const [b] = new DOMMatrix(getComputedStyle(turned).transform).toFloat32Array().slice(1, 2);
          log.added.push({
            frame: log.frames, mainDrawn: log.mainDrawn, hidden: el.getAttribute('aria-hidden'), inert: el.inert,
            position: s.position, z: s.zIndex, background: getComputedStyle(document.body).backgroundColor,
            turnedAtAnAngle: Math.abs(b) > 0.1, scrolls: scroller.scrollHeight > scroller.clientHeight,
            hit: document.elementsFromPoint(r.left + r.width / 2, r.top + r.height / 2).some((e) => el.contains(e)),
            paints: [el, ...el.querySelectorAll('*')].map((e) => paint(getComputedStyle(e))),
          });
        }
        if (!el && log.added.length > log.removed.length) log.removed.push(log.frames);
      }).observe(document.documentElement, { childList: true, subtree: true });
    });
    await t.bootMain();
    await t.p.waitForFunction(() => window.__warmLog.added.length > 0);
    for (let i = 0; i < 6; i++) await t.frame();
    // Later frames and a search bring it back no more.
    await t.search('10k', rows(1, 3));
    for (let i = 0; i < 3; i++) await t.frame();
    const log = await t.p.evaluate(() => window.__warmLog);
    assert.equal(log.added.length, 1, JSON.stringify(log));
    assert.equal(log.removed.length, 1, `still there after ${log.frames} frames`);
    const [seen] = log.added;
    assert.ok(seen.mainDrawn, 'the main screen\'s own frame is drawn first');
    assert.ok(log.removed[0] - seen.frame <= 3, `shown in frame ${seen.frame}, removed in ${log.removed[0]}`);
    // What the compositor is to meet: a turned layer and scrolled contents.
    assert.deepEqual([seen.turnedAtAnAngle, seen.scrolls], [true, true]);
    assert.deepEqual(
      [seen.hidden, seen.inert, seen.position, seen.z, seen.hit],
      ['true', true, 'fixed', '-1', false],
    );
    // All it draws is in the page's background colour, or nothing.
    for (const [color, border, background, outline, shadow] of seen.paints) {
      assert.equal(color, seen.background);
      assert.ok([seen.background, 'rgba(0, 0, 0, 0)'].includes(border), border);
      assert.equal(background, 'rgba(0, 0, 0, 0)');
      assert.deepEqual([outline, shadow], ['none', 'none']);
    }
  });

test('no installed library: setup shows only after the library list, recommended card first', async (t) => {
  await t.answer(await t.next('auth_session'), null);
  await t.answer(await t.next('get_app_config'), config([]));
  await t.answer(await t.next('detect_kicad'), null);
  const list = await t.next('get_available_libraries');
  await t.settle();
  assert.equal(await t.count('[data-screen="setup"]'), 0);
  assert.equal(await t.count('[data-screen="loading"]'), 1);
  await t.answer(list, listing([lib('other-a'), lib('ov-catalog'), lib('other-b')]));
  await t.p.locator('[data-screen="setup"]').waitFor();
  const keys = await t.p.locator('.lib-card').evaluateAll((els) => els.map((e) => e.dataset.key));
  assert.deepEqual(keys, ['ov-catalog', 'other-a', 'other-b']);
  assert.equal(await t.text('.lib-card >> nth=0 >> .badge'), 'Recommended');
  assert.equal(await t.count('.badge'), 1);
  assert.deepEqual(await t.p.locator('.lib-card button').allInnerTexts(),
    ['Download & Install', 'Download & Install', 'Download & Install']);
  assert.match(await t.text('[data-testid="kicad"]'), /KiCad not detected/);
  await t.next('listen:download-progress');
  await t.answer(await t.next('plugin:updater|check'), null);
});

test('offline with nothing installed: the setup screen shows the error text, no cards, and nothing further is asked',
  async (t) => {
    await t.answer(await t.next('auth_session'), null);
    await t.answer(await t.next('get_app_config'), config([]));
    await t.answer(await t.next('detect_kicad'), null);
    const offline = 'error sending request for url (https://api.example/metadata.json)';
    await t.fail(await t.next('get_available_libraries'), offline);
    await t.p.locator('[data-screen="setup"]').waitFor();
    assert.equal(await t.text('[data-testid="setup-error"]'), offline);
    assert.equal(await t.count('.lib-card'), 0);
    await t.settle();
    assert.deepEqual(await t.rest(), []);
  });

test('the first download: progress with total 0 is ignored, then the main screen', async (t) => {
  await t.answer(await t.next('auth_session'), null);
  await t.answer(await t.next('get_app_config'), config([]));
  const kicad = { path: '/usr/bin/kicad', version: '9.0.8' };
  await t.answer(await t.next('detect_kicad'), kicad);
  await t.answer(await t.next('get_available_libraries'), listing([lib('ov-catalog')]));
  await t.next('listen:download-progress');
  await t.answer(await t.next('plugin:updater|check'), null);
  await t.p.getByRole('button', { name: 'Download & Install' }).click();
  const dl = await t.next('download_library');
  assert.deepEqual(dl.args, { key: 'ov-catalog' });
  const percent = () => t.text('.lib-card .percent');
  const cases = [
    // payload, percentage shown after it
    [{ key: 'ov-catalog', phase: 'downloading', downloaded: 0, total: 0 }, '0%'],
    [{ key: 'ov-catalog', phase: 'downloading', downloaded: 25, total: 100 }, '25%'],
    [{ key: 'ov-catalog', phase: 'downloading', downloaded: 999, total: 0 }, '25%'],
    [{ key: 'some-other', phase: 'downloading', downloaded: 2, total: 3 }, '67%'],
  ];
  for (const [payload, want] of cases) {
    await t.emit('download-progress', payload);
    await t.settle();
    assert.equal(await percent(), want, JSON.stringify(payload));
  }
  await t.answer(dl, null);
  const installed = { ...config(['ov-catalog']) };
  await t.answer(await t.next('get_app_config'), installed);
  await t.answer(await t.next('get_available_libraries'), listing([lib('ov-catalog', { installed: true })]));
  const save = await t.next('save_app_config');
  assert.deepEqual(save.args, { config: { ...installed, kicad_path: kicad.path, kicad_version: kicad.version },
    changed: ['kicad_path', 'kicad_version'] });
  await t.answer(save, null);
  await t.next('get_categories');
  await t.p.locator('[data-screen="main"]').waitFor();
});

test('a failed first download shows its text and enables the buttons again', async (t) => {
  await t.answer(await t.next('auth_session'), null);
  await t.answer(await t.next('get_app_config'), config([]));
  await t.answer(await t.next('detect_kicad'), null);
  await t.answer(await t.next('get_available_libraries'), listing([lib('ov-catalog'), lib('b')]));
  await t.next('listen:download-progress');
  await t.answer(await t.next('plugin:updater|check'), null);
  await t.p.locator('.lib-card[data-key="b"] button').click();
  const dl = await t.next('download_library');
  await t.settle();
  assert.equal(await t.p.locator('.lib-card[data-key="ov-catalog"] button').isDisabled(), true);
  await t.fail(dl, 'Database \'b\' not found in metadata');
  await t.p.locator('[data-testid="setup-error"]').waitFor();
  assert.equal(await t.text('[data-testid="setup-error"]'), 'Database \'b\' not found in metadata');
  assert.equal(await t.p.locator('.lib-card[data-key="ov-catalog"] button').isDisabled(), false);
  assert.equal(await t.count('[data-screen="setup"]'), 1);
  assert.deepEqual(await t.rest(), []);
});

test('the database banner offers the first installed library with an update and updates it', async (t) => {
  const libs = [
    lib('not-installed', { update_available: true }),
    lib('first', { installed: true, update_available: true, size_mb: 41.6 }),
    lib('second', { installed: true, update_available: true }),
  ];
  await t.answer(await t.next('auth_session'), null);
  await t.answer(await t.next('get_app_config'), config(['first', 'second']));
  await t.answer(await t.next('detect_kicad'), null);
  await t.answer(await t.next('get_available_libraries'), listing(libs));
  await t.answer(await t.next('get_categories'), []);
  await t.next('listen:download-progress');
  await t.answer(await t.next('plugin:updater|check'), null);
  const banner = t.p.locator('[data-testid="db-banner"]');
  await banner.waitFor();
  assert.equal(await banner.innerText(), 'Parts database update available (42 MB)\nUpdate now');
  await t.p.getByRole('button', { name: 'Update now' }).click();
  const dl = await t.next('download_library');
  assert.deepEqual(dl.args, { key: 'first' });
  await t.emit('download-progress', { key: 'first', phase: 'downloading', downloaded: 40, total: 100 });
  await t.p.getByText('Updating parts database... 40%').waitFor();
  await t.answer(dl, null);
  await t.answer(await t.next('get_app_config'), config(['first', 'second']));
  const updated = libs.map((l) => ({ ...l, update_available: false }));
  await t.answer(await t.next('get_available_libraries'), listing(updated));
  await banner.waitFor({ state: 'detached' });
});

test('with automatic database updates the update starts at once and no banner shows', async (t) => {
  await t.answer(await t.next('auth_session'), null);
  await t.answer(await t.next('get_app_config'), { ...config(['first']), auto_update_db: true });
  await t.answer(await t.next('detect_kicad'), null);
  const first = lib('first', { installed: true, update_available: true });
  await t.answer(await t.next('get_available_libraries'), listing([first]));
  await t.answer(await t.next('get_categories'), []);
  await t.next('listen:download-progress');
  await t.answer(await t.next('plugin:updater|check'), null);
  const dl = await t.next('download_library');
  assert.deepEqual(dl.args, { key: 'first' });
  await t.fail(dl, 'HTTP status 503');
  await t.settle();
  // A failed update keeps the main screen; the banner only shows for an offered update.
  assert.equal(await t.count('[data-screen="main"]'), 1);
  assert.equal(await t.count('[data-testid="db-banner"]'), 0);
  assert.deepEqual(await t.rest(), []);
});

// The update went through either way: a list that cannot be fetched after it changes nothing of that.
for (const [after, answerList] of [
  ['', (t, call, first) => t.answer(call, listing([{ ...first, update_available: false }]))],
  [', also when the list cannot be fetched after it', (t, call) => t.fail(call, 'HTTP status 503')],
]) {
  test(`an automatic database update at start-up asks for the browser's groups of the new database${after}`,
    async (t) => {
      await t.answer(await t.next('auth_session'), null);
      await t.answer(await t.next('get_app_config'), { ...config(['first']), auto_update_db: true });
      await t.answer(await t.next('detect_kicad'), null);
      const first = lib('first', { installed: true, update_available: true });
      await t.answer(await t.next('get_available_libraries'), listing([first]));
      const old = await t.next('get_categories');
      await t.next('listen:download-progress');
      await t.answer(await t.next('plugin:updater|check'), null);
      await t.answer(await t.next('download_library'), null);
      await t.answer(await t.next('get_app_config'), { ...config(['first']), auto_update_db: true });
      await answerList(t, await t.next('get_available_libraries'), first);
      const fresh = await t.next('get_categories');
      await t.answer(fresh, [{ category: 'New', subcategory: 'New sub', count: 2 }]);
      await t.answer(old, [{ category: 'Old', subcategory: 'Old sub', count: 2 }]);
      await t.settle();
      assert.deepEqual(await t.p.locator('[data-testid="category-browser"] .head').allInnerTexts(), ['▸\nNew\n2']);
      assert.equal(await t.count('[data-testid="db-banner"]'), 0);
      assert.deepEqual(await t.rest(), []);
    });
}

// ---- search --------------------------------------------------------------

test('typing: nothing below two characters, one search 200 ms after the last key', async (t) => {
  await t.holdClock({ time: new Date('2030-01-01T00:00:00Z') });
  await t.bootMain();
  await t.p.clock.pauseAt(new Date('2030-01-01T00:01:00Z'));
  const box = t.p.locator('#search-input');
  await box.pressSequentially('a');
  await t.p.clock.runFor(1000);
  await t.settle();
  assert.deepEqual(await t.rest(), []);
  await t.p.clock.runFor(100);
  await box.pressSequentially('b');
  await t.p.clock.runFor(100);
  await box.pressSequentially('c');
  await t.p.clock.runFor(199);
  await t.settle();
  assert.deepEqual(await t.rest(), []);
  await t.p.clock.runFor(1);
  const call = await t.next('search_parts');
  assert.deepEqual(call.args, { query: 'abc', library: null, minStock: 0, limit: 100, offset: 0, sort: 'stock_desc',
    manufacturer: null, category: null, subcategory: null, package: null, specFilters: [] });
  await t.settle();
  assert.deepEqual(await t.rest(), []);
  await t.answer(call, rows(1, 3));
  await t.answerFacets([[], [], []]);
  await t.p.getByText('3 results', { exact: true }).waitFor();
  // Spaces do not count toward the two characters; the list empties.
  await box.fill(' x ');
  await t.p.clock.runFor(300);
  await t.settle();
  assert.deepEqual(await t.rest(), []);
  assert.equal(await t.count('.row'), 0);
});

test('the search spinner stays while a later first page is still out', async (t) => {
  await t.bootMain();
  await t.p.locator('#search-input').fill('10k');
  const first = await t.next('search_parts');
  await t.p.locator('#search-input').fill('10k0');
  const second = await t.next('search_parts');
  await t.answer(first, rows(1, 3));
  await t.settle();
  assert.equal(await t.count('[data-testid="search-spinner"]'), 1);
  await t.answer(second, rows(1, 2));
  await t.answerFacets([[], [], []]);
  await t.p.locator('[data-testid="search-spinner"]').waitFor({ state: 'detached' });
});

test('a first page\'s rows are drawn before its facet lists are asked; the spinner waits for the lists', async (t) => {
  await t.bootMain();
  // Counts the frames begun with result rows in the document, and notes, for
  // every command sent, that count and the rows in the document.
  await t.p.evaluate(() => {
    window.__framesWithRows = 0;
    window.__sent = [];
    const tick = () => {
      if (document.querySelector('.row')) window.__framesWithRows++;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const bridge = window.__OV__;
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = (cmd, args) => {
      window.__sent.push({ cmd, frames: window.__framesWithRows, rows: document.querySelectorAll('.row').length });
      return invoke(cmd, args);
    };
  });
  await t.p.locator('#search-input').fill('10k');
  await t.answer(await t.next('search_parts'), rows(1, 5));
  const lists = [await t.next('get_categories'), await t.next('get_manufacturers'), await t.next('get_packages')];
  const sent = await t.p.evaluate(() => window.__sent);
  assert.deepEqual(sent.map((c) => c.cmd), ['search_parts', 'get_categories', 'get_manufacturers', 'get_packages']);
  for (const c of sent.slice(1)) {
    assert.equal(c.rows, 5, `${c.cmd}: the first page is in the document`);
    assert.ok(c.frames >= 1, `${c.cmd}: sent before a frame with the rows was drawn`);
  }
  assert.equal(await t.count('[data-testid="search-spinner"]'), 1);
  for (const [call, value] of [[lists[0], cats], [lists[1], mfrs], [lists[2], pkgs]]) await t.answer(call, value);
  await t.p.locator('[data-group="manufacturer"] .facet-row', { hasText: 'YAGEO' }).waitFor();
  await t.p.locator('[data-testid="search-spinner"]').waitFor({ state: 'detached' });
  await t.settle();
  assert.deepEqual(await t.rest(), []);
});

test('paging: the count carries "+" until a short page ends it', async (t) => {
  await t.bootMain();
  await t.search('10k', rows(1, 100));
  assert.equal(await t.text('[data-testid="result-count"]'), '100+ results');
  await t.scrollToEnd();
  const more = await t.next('search_parts');
  assert.equal(more.args.offset, 100);
  assert.equal(more.args.query, '10k');
  await t.p.getByText('Loading more…').waitFor();
  await t.answer(more, rows(101, 30));
  await t.p.getByText('130 results', { exact: true }).waitFor();
  assert.equal(await t.count('.sentinel'), 0);
  await t.scrollToEnd();
  await t.settle();
  assert.deepEqual(await t.rest(), []);
});

test('paging: the end of the list scrolled into view while the facet lists are out loads the next page', async (t) => {
  await t.bootMain();
  const lists = await t.searchListsHeld('0603', rows(1, 100));
  // The first page is shown; its facet lists are not in yet.
  await t.scrollToEnd();
  const more = await t.next('search_parts');
  assert.equal(more.args.offset, 100);
  // Back at the top, so that the end of the longer list is out of view.
  await t.p.locator('[data-testid="result-list"]').evaluate((el) => el.scrollTo(0, 0));
  await t.answer(more, rows(101, 100));
  await t.p.getByText('200+ results', { exact: true }).waitFor();
  for (const call of lists) await t.answer(call, []);
  await t.p.locator('[data-testid="search-spinner"]').waitFor({ state: 'detached' });
  await t.settle();
  assert.deepEqual(await t.rest(), []);
});

for (const outcome of ['answered', 'failed']) {
  test(`paging: while a new first page is out the rows shown ask no further page; then it is ${outcome}`, async (t) => {
    await t.bootMain();
    await t.search('10k', rows(1, 100));
    await t.p.locator('#search-input').fill('0603');
    const first = await t.next('search_parts');
    await t.scrollToEnd();
    await t.settle();
    assert.deepEqual(await t.rest(), []);
    if (outcome === 'answered') {
      // The new rows show from their first; a further page is theirs.
      await t.answer(first, rows(201, 100));
      await t.answerFacets([[], [], []]);
      assert.equal(await t.p.locator('.row').first().getAttribute('data-lcsc'), '201');
    } else {
      // The rows of "10k" go: the error of "0603" stands in their place, and nothing pages.
      await t.fail(first, 'database is locked');
      await t.p.locator('[data-testid="results-failure"]').getByText('database is locked').waitFor();
      assert.equal(await t.count('.row'), 0);
    }
    await t.settle();
    assert.deepEqual(await t.rest(), []);
  });
}

test('paging: a new sort that fails shows its error in place of the list, which asks no further page', async (t) => {
  await t.bootMain();
  await t.search('10k', rows(1, 100));
  assert.equal(await t.text('[data-testid="result-count"]'), '100+ results');
  await t.p.locator('.sort select').selectOption('price_asc');
  const call = await t.next('search_parts');
  assert.equal(call.args.sort, 'price_asc');
  await t.fail(call, 'database is locked');
  await t.p.locator('[data-testid="results-failure"]').getByText('database is locked').waitFor();
  assert.equal(await t.count('.row'), 0);
  assert.equal(await t.count('.sentinel'), 0);
  await t.settle();
  assert.deepEqual(await t.rest(), []);
});

test('paging: a full page goes on; a page of rows already shown ends paging', async (t) => {
  await t.bootMain();
  await t.search('10k', rows(1, 100));
  await t.scrollToEnd();
  await t.answer(await t.next('search_parts'), rows(101, 100));
  await t.p.getByText('200+ results', { exact: true }).waitFor();
  await t.scrollToEnd();
  const dup = await t.next('search_parts');
  assert.equal(dup.args.offset, 200);
  await t.answer(dup, rows(101, 100));
  await t.p.getByText('200 results', { exact: true }).waitFor();
  assert.equal(await t.count('.row'), 200);
  assert.equal(await t.count('.sentinel'), 0);
  await t.settle();
  assert.deepEqual(await t.rest(), []);
});

test('a further page of a replaced search never shows; the new search still pages', async (t) => {
  await t.bootMain();
  await t.search('10k', rows(1, 100));
  await t.scrollToEnd();
  const old = await t.next('search_parts');
  await t.p.locator('#search-input').fill('22uF');
  const fresh = await t.next('search_parts');
  assert.equal(fresh.args.query, '22uF');
  await t.answer(fresh, rows(5001, 100));
  await t.answerFacets([[], [], []]);
  await t.answer(old, rows(9001, 100));
  await t.settle();
  assert.equal(await t.count('.row[data-lcsc="9001"]'), 0);
  assert.equal(await t.count('.row'), 100);
  assert.equal(await t.text('[data-testid="result-count"]'), '100+ results');
  await t.p.locator('[data-testid="result-list"]').evaluate((el) => el.scrollTo(0, 0));
  await t.settle();
  await t.scrollToEnd();
  const more = await t.next('search_parts');
  assert.deepEqual([more.args.query, more.args.offset], ['22uF', 100]);
  await t.answer(more, rows(5101, 10));
  await t.p.getByText('110 results', { exact: true }).waitFor();
});

test('a further page asked while a new text waits for its search belongs to the shown search', async (t) => {
  await t.holdClock({ time: new Date('2030-01-01T00:00:00Z') });
  await t.bootMain();
  await t.p.clock.pauseAt(new Date('2030-01-01T00:01:00Z'));
  await t.p.locator('#search-input').fill('10k');
  await t.p.clock.runFor(200);
  await t.answer(await t.next('search_parts'), rows(1, 100));
  await t.answerFacets([cats, mfrs, pkgs]);
  await t.p.locator('[data-group="manufacturer"] button', { hasText: 'YAGEO' }).click();
  await t.answer(await t.next('search_parts'), rows(1, 100));
  await t.answerFacets([cats, mfrs, pkgs]);
  // A key goes in; its search is still 200 ms away when the list reaches its end.
  await t.p.locator('#search-input').press('End');
  await t.p.locator('#search-input').pressSequentially('0');
  await t.scrollToEnd();
  const more = await t.next('search_parts');
  assert.deepEqual([more.args.query, more.args.manufacturer, more.args.offset], ['10k', 'YAGEO', 100]);
});

test('rows, sort and the summary of the chosen part', async (t) => {
  await t.bootMain();
  await t.search('10k', [row(1, { stock: 1_500_000, unit_price: 0, basic: true, mfr: '', manufacturer: 'YAGEO' }),
    row(2, { stock: 999_999, unit_price: 0.0123, preferred: true, has_cad: false })]);
  const first = await t.p.locator('.row').nth(0).innerText();
  assert.match(first, /YAGEO/);
  assert.match(first, /BASIC/);
  assert.match(first, /—/);
  assert.match(first, /1\.5M in stock/);
  assert.match(first, /CAD/);
  const second = await t.p.locator('.row').nth(1).innerText();
  assert.match(second, /\$0\.0123/);
  assert.match(second, /1000K in stock/);
  assert.match(second, /PREFERRED/);
  assert.doesNotMatch(second, /CAD/);
  assert.equal(await t.text('[data-testid="result-count"]'), '2 results');
  await t.p.locator('.row').nth(1).click();
  assert.match(await t.text('[data-testid="detail"]'), /MPN-2[\s\S]*UNI-ROYAL[\s\S]*C2[\s\S]*\$0\.0123/);
  // The row's own summary shows before (and without) its detail.
  await t.fail(await t.next('get_part_detail'), 'offline');
  await t.settle();
  assert.match(await t.text('[data-testid="detail"]'), /\$0\.0123/);
  await t.p.locator('.results-head select').selectOption('price_asc');
  const sorted = await t.next('search_parts');
  assert.deepEqual([sorted.args.query, sorted.args.sort], ['10k', 'price_asc']);
  await t.answer(sorted, []);
  await t.answerFacets([[], [], []]);
  await t.p.getByText('No results for "10k"').waitFor();
  // The chosen part stays through a search that finds nothing.
  assert.match(await t.text('[data-testid="detail"]'), /MPN-2/);
});

test('a first page holding one part twice (two libraries) shows both rows', async (t) => {
  await t.bootMain();
  await t.search('10k', [row(1), row(2), row(1, { description: 'Part 1 again' })]);
  assert.deepEqual(await t.p.locator('.row .desc').allInnerTexts(), ['Part 1', 'Part 2', 'Part 1 again']);
  assert.equal(await t.text('[data-testid="result-count"]'), '3 results');
  await t.p.locator('.row').nth(2).click();
  await t.settle();
  assert.equal(await t.count('.row.selected'), 2);
});

// ---- filters and facets --------------------------------------------------

const cats = [{ category: 'Resistors', subcategory: 'Chip Resistor', count: 90 },
  { category: 'Capacitors', subcategory: 'MLCC', count: 10 }];
const mfrs = [{ name: 'UNI-ROYAL', count: 60 }, { name: 'YAGEO', count: 40 }];
const pkgs = [{ name: '0603', count: 70 }, { name: '0402', count: 30 }];

test('a facet list that fails is emptied; the two that answer show their answers', async (t) => {
  await t.bootMain();
  await t.search('10k', rows(1, 5), { facets: [cats, mfrs, pkgs] });
  const groups = () => t.p.locator('aside .group h3').allInnerTexts();
  await t.p.locator('[data-group="manufacturer"]').waitFor();
  const before = await t.p.locator('aside').innerText();
  await t.p.locator('[data-group="manufacturer"] button', { hasText: 'YAGEO' }).click();
  const s = await t.next('search_parts');
  assert.equal(s.args.manufacturer, 'YAGEO');
  await t.answer(s, rows(1, 2));
  const [a, b, c] = [await t.next('get_categories'), await t.next('get_manufacturers'), await t.next('get_packages')];
  // The manufacturer list gets its own filter too, for the part-number choice alone.
  assert.deepEqual([a.args.manufacturer, b.args.manufacturer, b.args.category, c.args.manufacturer],
    ['YAGEO', 'YAGEO', null, 'YAGEO']);
  await t.answer(a, [cats[0]]);
  await t.answer(c, [pkgs[1]]);
  await t.settle();
  assert.deepEqual(await groups(), ['PACKAGE / SIZE', 'MANUFACTURER', 'CATEGORY']);
  await t.fail(b, 'database is locked');
  await t.settle();
  // The manufacturers counted before the choice are not shown as if counted after it.
  assert.deepEqual(await groups(), ['PACKAGE / SIZE', 'CATEGORY']);
  assert.notEqual(await t.p.locator('aside').innerText(), before);
  assert.deepEqual(await t.p.locator('aside .facet-row').allInnerTexts(),
    ['0402\n30', 'Chip Resistor · Resistors\n90']);
  assert.deepEqual(await t.p.locator('[data-testid="chips"] button').allInnerTexts(), ['YAGEO ×', 'Clear all']);
  assert.deepEqual(await t.rest(), []);
});

// A part number under filters: each list is sent every filter the search had,
// its own included (the native side counts without it but decides with it
// whether the search answered the part itself); a value facet gets its own
// key's choice apart from the other parameter filters.
test('the lists beside a part number get the search\'s whole filters, their own apart for a value facet', async (t) => {
  await t.bootMain();
  await t.search('C1201', rows(1201, 1), { facets: [cats, mfrs, pkgs] });
  await t.p.locator('[data-group="package"] button', { hasText: '0603' }).click();
  const s = await t.next('search_parts');
  assert.equal(s.args.package, '0603');
  await t.answer(s, rows(12010, 3));
  const lists = await t.answerFacets([cats, mfrs, pkgs]);
  const group = { manufacturer: null, category: null, subcategory: null, package: '0603' };
  for (const call of lists) {
    const { manufacturer, category, subcategory, package: pkg, query } = call.args;
    assert.deepEqual({ manufacturer, category, subcategory, package: pkg }, group, call.cmd);
    assert.equal(query, 'C1201', call.cmd);
  }
  await t.p.locator('[data-group="category"] button', { hasText: 'Chip Resistor' }).click();
  await t.answer(await t.next('search_parts'), rows(12010, 3));
  const [a] = await t.answerFacets([cats, mfrs, pkgs]);
  assert.deepEqual([a.args.category, a.args.subcategory, a.args.package], ['Resistors', 'Chip Resistor', '0603']);
  const tolerance = { key: 'Tolerance', kind: 'enum', unit: null, part_count: 5 };
  const power = { key: 'Power', kind: 'enum', unit: null, part_count: 5 };
  await t.answer(await t.next('get_category_facets'), [tolerance, power]);
  for (let i = 0; i < 2; i++) await t.answer(await t.next('get_spec_value_facets'), [{ value: '±1%', count: 2 }]);
  await t.p.locator('[data-key="Tolerance"] button', { hasText: '±1%' }).click();
  await t.answer(await t.next('search_parts'), rows(12010, 2));
  await t.answerFacets([cats, mfrs, pkgs]);
  await t.answer(await t.next('get_category_facets'), [tolerance, power]);
  const chosen = { key: 'Tolerance', values: ['±1%'], min: null, max: null };
  const values = {};
  for (let i = 0; i < 2; i++) {
    const v = await t.next('get_spec_value_facets');
    values[v.args.key] = v.args;
  }
  assert.deepEqual([values.Tolerance.specFilters, values.Tolerance.ownSpecFilters], [[], [chosen]]);
  assert.deepEqual([values.Power.specFilters, values.Power.ownSpecFilters], [[chosen], []]);
  assert.equal(values.Tolerance.package, '0603');
});

test('typing after choosing a manufacturer searches without it', async (t) => {
  await t.holdClock({ time: new Date('2030-01-01T00:00:00Z') });
  await t.bootMain();
  await t.p.clock.pauseAt(new Date('2030-01-01T00:01:00Z'));
  await t.p.locator('#search-input').fill('10k');
  await t.p.clock.runFor(200);
  await t.answer(await t.next('search_parts'), rows(1, 5));
  await t.answerFacets([cats, mfrs, pkgs]);
  await t.p.locator('[data-group="manufacturer"] button', { hasText: 'YAGEO' }).click();
  const chosen = await t.next('search_parts');
  assert.equal(chosen.args.manufacturer, 'YAGEO');
  await t.answer(chosen, rows(1, 2));
  await t.answerFacets([cats, mfrs, pkgs]);
  await t.p.locator('#search-input').press('End');
  await t.p.locator('#search-input').pressSequentially('0');
  await t.p.clock.runFor(200);
  const typed = await t.next('search_parts');
  assert.deepEqual([typed.args.query, typed.args.manufacturer], ['10k0', null]);
});

test('a category row brings its parameter facets; values and bounds become filters and chips', async (t) => {
  await t.bootMain();
  await t.search('10k', rows(1, 5), { facets: [cats, mfrs, pkgs] });
  await t.p.locator('[data-group="category"] button', { hasText: 'Chip Resistor' }).click();
  const s = await t.next('search_parts');
  assert.deepEqual([s.args.category, s.args.subcategory, s.args.specFilters], ['Resistors', 'Chip Resistor', []]);
  await t.answer(s, rows(1, 5));
  const [a] = await t.answerFacets([cats, mfrs, pkgs]);
  assert.equal(a.args.query, '10k');
  const facets = await t.next('get_category_facets');
  assert.deepEqual(facets.args, { library: null, category: 'Resistors', subcategory: 'Chip Resistor' });
  await t.answer(facets, [{ key: 'Tolerance', kind: 'enum', unit: null, part_count: 5 },
    { key: 'Resistance', kind: 'numeric', unit: 'Ω', part_count: 5 }]);
  const values = await t.next('get_spec_value_facets');
  assert.equal(values.args.key, 'Tolerance');
  await t.answer(values, [{ value: '±1%', count: 4 }, { value: '±5%', count: 1 }]);
  await t.p.locator('[data-key="Tolerance"] button', { hasText: '±1%' }).click();
  const s2 = await t.next('search_parts');
  assert.deepEqual(s2.args.specFilters, [{ key: 'Tolerance', values: ['±1%'], min: null, max: null }]);
  await t.answer(s2, rows(1, 4));
  await t.answerFacets([cats, mfrs, pkgs]);
  await t.answer(await t.next('get_category_facets'), [{ key: 'Tolerance', kind: 'enum', unit: null, part_count: 5 },
    { key: 'Resistance', kind: 'numeric', unit: 'Ω', part_count: 5 }]);
  const v2 = await t.next('get_spec_value_facets');
  // A facet's own choice does not narrow its values.
  assert.deepEqual(v2.args.specFilters, []);
  await t.answer(v2, [{ value: '±1%', count: 4 }, { value: '±5%', count: 1 }]);
  await t.p.locator('[data-key="Resistance"] input[placeholder="max"]').fill('5');
  await t.p.locator('[data-key="Resistance"] input[placeholder="max"]').press('Enter');
  const s3 = await t.next('search_parts');
  assert.deepEqual(s3.args.specFilters, [{ key: 'Tolerance', values: ['±1%'], min: null, max: null },
    { key: 'Resistance', values: [], min: null, max: 5 }]);
  await t.answer(s3, rows(1, 3));
  await t.answerFacets([cats, mfrs, pkgs]);
  const numeric = { key: 'Resistance', kind: 'numeric', unit: 'Ω', part_count: 5 };
  await t.answer(await t.next('get_category_facets'), [numeric]);
  await t.settle();
  assert.equal(await t.p.locator('[data-key="Resistance"] input[placeholder="max"]').inputValue(), '5');
  assert.equal(await t.text('[data-key="Resistance"] h3'), 'RESISTANCE (Ω)');
  assert.deepEqual(await t.p.locator('[data-testid="chips"] button').allInnerTexts(),
    ['Chip Resistor ×', 'Tolerance: 1 ×', 'Resistance: –5 ×', 'Clear all']);
  await t.p.getByRole('button', { name: 'Clear all' }).click();
  const s4 = await t.next('search_parts');
  assert.deepEqual([s4.args.category, s4.args.subcategory, s4.args.specFilters], [null, null, []]);
});

test('a parameter key offered by two libraries shows its group twice without failing', async (t) => {
  await t.bootMain();
  await t.search('10k', rows(1, 5), { facets: [cats, mfrs, pkgs] });
  await t.p.locator('[data-group="category"] button', { hasText: 'Chip Resistor' }).click();
  await t.answer(await t.next('search_parts'), rows(1, 5));
  await t.answerFacets([cats, mfrs, pkgs]);
  const tolerance = { key: 'Tolerance', kind: 'enum', unit: null, part_count: 5 };
  await t.answer(await t.next('get_category_facets'), [tolerance, { ...tolerance, part_count: 2 }]);
  for (let i = 0; i < 2; i++) await t.answer(await t.next('get_spec_value_facets'), [{ value: '±1%', count: 4 }]);
  await t.settle();
  assert.deepEqual(await t.p.locator('[data-group="spec"] h3').allInnerTexts(), ['TOLERANCE', 'TOLERANCE']);
  assert.equal(await t.count('[data-group="spec"] button'), 2);
});

test('the category browser: collapsed groups, "All", the crumb and the way back', async (t) => {
  const tree = [{ category: '', subcategory: 'Misc', count: 5 },
    { category: 'Resistors', subcategory: 'Chip Resistor', count: 3 },
    { category: 'Resistors', subcategory: 'Array', count: 4 }];
  await t.bootMain({ tree });
  await t.p.getByText('Browse by category').waitFor();
  const heads = t.p.locator('[data-testid="category-browser"] .head');
  assert.deepEqual(await heads.allInnerTexts(), ['▸\nResistors\n7', '▸\nOther\n5']);
  assert.equal(await t.count('.entry'), 0);
  await t.p.locator('[data-testid="category-browser"] .head', { hasText: 'Resistors' }).click();
  await t.p.locator('.entry', { hasText: 'Array' }).click();
  const s = await t.next('search_parts');
  assert.deepEqual([s.args.query, s.args.category, s.args.subcategory], ['', 'Resistors', 'Array']);
  await t.answer(s, rows(1, 4));
  await t.answerFacets([[], [], []]);
  await t.answer(await t.next('get_category_facets'), []);
  assert.match(await t.text('.results-head'), /‹ All categories\s*Resistors › Array\s*4 results/);
  await t.p.getByRole('button', { name: '‹ All categories' }).click();
  await t.p.getByText('Browse by category').waitFor();
  // The browser keeps what was opened; "All" of the group "Other" browses the category "Other".
  await heads.nth(1).click();
  assert.equal(await heads.nth(1).getAttribute('aria-expanded'), 'true');
  await t.p.locator('.entry', { hasText: 'All Other' }).click();
  const s2 = await t.next('search_parts');
  assert.deepEqual([s2.args.query, s2.args.category, s2.args.subcategory], ['', 'Other', null]);
  await t.answer(s2, []);
  await t.answerFacets([[], [], []]);
  await t.answer(await t.next('get_category_facets'), []);
  await t.p.getByText('No results', { exact: true }).waitFor();
  assert.equal(await t.p.locator('#search-input').inputValue(), '');
});

// ---- what the results and filters columns show of a search that is out or has failed ----

// The lists of "NPN SOT-23", for a search whose text before was "0603".
const npnLists = {
  get_categories: [{ category: 'Transistors', subcategory: 'BJT', count: 12 }],
  get_manufacturers: [{ name: 'onsemi', count: 12 }],
  get_packages: [{ name: 'SOT-23', count: 12 }],
};
const listGroup = { get_categories: 'category', get_manufacturers: 'manufacturer', get_packages: 'package' };
for (const failing of [['get_categories'], ['get_manufacturers'], ['get_packages'],
  ['get_categories', 'get_manufacturers', 'get_packages']]) {
  test(`a new text whose ${failing.join(', ')} fail: no list counted for the text before stays`, async (t) => {
    await t.bootMain();
    await t.search('0603', rows(1, 5), { facets: [cats, mfrs, pkgs] });
    await t.p.locator('[data-group="package"] .facet-row', { hasText: '0603' }).waitFor();
    await t.p.locator('#search-input').fill('NPN SOT-23');
    await t.answer(await t.next('search_parts'), rows(50, 3));
    await t.frame();
    for (const cmd of ['get_categories', 'get_manufacturers', 'get_packages']) {
      const call = await t.next(cmd);
      assert.equal(call.args.query, 'NPN SOT-23');
      if (failing.includes(cmd)) await t.fail(call, 'no such column: 23');
      else await t.answer(call, npnLists[cmd]);
    }
    await t.p.locator('[data-testid="search-spinner"]').waitFor({ state: 'detached' });
    const aside = await t.p.locator('aside').innerText();
    for (const old of ['0603', '0402', 'UNI-ROYAL', 'YAGEO', 'Chip Resistor', 'MLCC']) {
      assert.ok(!aside.includes(old), `"${old}" of the text before shows: ${aside}`);
    }
    const answered = ['get_packages', 'get_manufacturers', 'get_categories'].filter((c) => !failing.includes(c));
    assert.deepEqual(await t.p.locator('aside .group').evaluateAll((els) => els.map((e) => e.dataset.group)),
      answered.map((c) => listGroup[c]));
    for (const c of answered) {
      const [first] = npnLists[c];
      await t.p.locator(`[data-group="${listGroup[c]}"] .facet-row`, { hasText: first.name ?? first.subcategory })
        .waitFor();
    }
    if (answered.length === 0) await t.p.getByText('Pick a category or search to filter').waitFor();
    assert.equal(await t.count('.row'), 3);
    await t.settle();
    assert.deepEqual(await t.rest(), []);
  });
}

// The lists of a replaced text that fail only after the current text's lists are in.
test('count lists of a replaced text that fail late leave the lists of the text shown', async (t) => {
  await t.bootMain();
  const old = await t.searchListsHeld('0603', rows(1, 5));
  assert.deepEqual(old.map((c) => c.args.query), ['0603', '0603', '0603']);
  await t.p.locator('#search-input').fill('NPN SOT-23');
  await t.answer(await t.next('search_parts'), rows(50, 3));
  await t.answerFacets([npnLists.get_categories, npnLists.get_manufacturers, npnLists.get_packages]);
  await t.p.locator('[data-group="package"] .facet-row', { hasText: 'SOT-23' }).waitFor();
  for (const call of old) await t.fail(call, 'no such column: 23');
  await t.settle();
  await t.frame();
  assert.deepEqual(await t.p.locator('aside .facet-row').allInnerTexts(),
    ['SOT-23\n12', 'onsemi\n12', 'BJT · Transistors\n12']);
  assert.deepEqual(await t.rest(), []);
});

const tolerance = { key: 'Tolerance', kind: 'enum', unit: null, part_count: 5 };
const resistance = { key: 'Resistance', kind: 'numeric', unit: 'Ω', part_count: 5 };
for (const what of ['the category\'s keys', 'a key\'s values']) {
  test(`parameter facets: when ${what} cannot be asked, none of the earlier ones stays; the chips do`, async (t) => {
    await t.bootMain();
    await t.search('10k', rows(1, 5), { facets: [cats, mfrs, pkgs] });
    await t.p.locator('[data-group="category"] button', { hasText: 'Chip Resistor' }).click();
    await t.answer(await t.next('search_parts'), rows(1, 5));
    await t.answerFacets([cats, mfrs, pkgs]);
    await t.answer(await t.next('get_category_facets'), [tolerance, resistance]);
    await t.answer(await t.next('get_spec_value_facets'), [{ value: '±1%', count: 4 }, { value: '±5%', count: 1 }]);
    await t.p.locator('[data-key="Tolerance"] .facet-row', { hasText: '±5%' }).waitFor();
    await t.p.locator('[data-group="manufacturer"] button', { hasText: 'YAGEO' }).click();
    await t.answer(await t.next('search_parts'), rows(1, 2));
    await t.answerFacets([cats, mfrs, pkgs]);
    const keys = await t.next('get_category_facets');
    if (what === 'the category\'s keys') {
      await t.fail(keys, 'database is locked');
      await t.p.locator('[data-group="spec"]').first().waitFor({ state: 'detached' });
    } else {
      await t.answer(keys, [tolerance, resistance]);
      await t.fail(await t.next('get_spec_value_facets'), 'database is locked');
      await t.p.locator('[data-key="Tolerance"] .facet-row').first().waitFor({ state: 'detached' });
      assert.equal(await t.count('[data-key="Resistance"] input'), 2);
    }
    assert.deepEqual(await t.p.locator('[data-testid="chips"] button').allInnerTexts(),
      ['YAGEO ×', 'Chip Resistor ×', 'Clear all']);
    await t.settle();
    assert.deepEqual(await t.rest(), []);
  });
}

const tooManyWords = Array.from({ length: 33 }, (_, i) => `w${i}`).join(' ');
for (const [how, start, error, asideAfter] of [
  ['a text over the word bound', (t) => t.p.locator('#search-input').fill(tooManyWords),
    'The search text has too many words: at most 32 are allowed.', 'Pick a category or search to filter'],
  ['a manufacturer chosen', (t) => t.p.locator('[data-group="manufacturer"] button', { hasText: 'YAGEO' }).click(),
    'database is locked', 'YAGEO ×\nClear all'],
]) {
  test(`a first page that fails (${how}) shows its error in place of the rows and of their lists`, async (t) => {
    await t.bootMain();
    await t.search('10k', rows(1, 100), { facets: [cats, mfrs, pkgs] });
    await start(t);
    await t.fail(await t.next('search_parts'), error);
    await t.p.locator('[data-testid="results-failure"]').waitFor();
    assert.equal(await t.text('[data-testid="results-failure"]'), error);
    assert.equal(await t.count('.row'), 0);
    assert.equal(await t.count('[data-testid="result-count"]'), 0);
    assert.equal(await t.p.locator('aside').innerText(), asideAfter);
    await t.p.locator('[data-testid="search-spinner"]').waitFor({ state: 'detached' });
    await t.settle();
    assert.deepEqual(await t.rest(), [], 'no lists and no further page for rows that are gone');
    // The error belongs to the results column, not to the settings sheet.
    await t.openSettings([lib('ov-catalog', { installed: true })]);
    assert.equal(await t.count('[data-testid="settings-error"]'), 0);
    await t.p.locator('[data-testid="settings-sheet"]').getByRole('button', { name: 'Close' }).click();
    // A new text: its search shows as such, not as the error of the one before.
    await t.p.locator('#search-input').fill('22uF');
    await t.p.locator('[data-testid="results-searching"]').waitFor();
    assert.equal(await t.count('[data-testid="results-failure"]'), 0);
    await t.answer(await t.next('search_parts'), rows(7, 2));
    await t.answerFacets([cats, mfrs, pkgs]);
    await t.p.getByText('2 results', { exact: true }).waitFor();
    assert.equal(await t.count('[data-testid="results-failure"]'), 0);
  });
}

// Notes every "No results" put into the document, however briefly, from the moment it is called.
const watchNoResults = (t) => t.p.evaluate(() => {
  window.__noResults = [];
  const note = () => {
    const el = document.querySelector('[data-testid="no-results"]');
    if (el) window.__noResults.push(el.textContent);
  };
  window.__noResultsObserver?.disconnect();
  window.__noResultsObserver = new MutationObserver(note);
  window.__noResultsObserver.observe(document.body, { childList: true, subtree: true, characterData: true });
});
const noResultsSeen = (t) => t.p.evaluate(() => window.__noResults);

const resistorsTree = [{ category: 'Resistors', subcategory: 'Resistors sub', count: 2 }];
for (const [from, tree, before, begin, after] of [
  ['the empty screen', [], null, (t) => t.p.locator('#search-input').pressSequentially('ab'), 'No results for "ab"'],
  ['the browse screen', resistorsTree, null, (t) => t.p.locator('#search-input').pressSequentially('ab'),
    'No results for "ab"'],
  ['a text that found nothing', [], async (t) => {
    await t.search('xy', []);
    await t.p.getByText('No results for "xy"').waitFor();
  }, (t) => t.p.locator('#search-input').pressSequentially('z'), 'No results for "xyz"'],
  ['a category chosen in the browser', resistorsTree, null, async (t) => {
    await t.p.locator('[data-testid="category-browser"] .head').click();
    await t.p.locator('.entry', { hasText: 'Resistors sub' }).click();
  }, 'No results'],
]) {
  test(`from ${from}, the results column shows the search under way until its first page is in, never "No results"`,
    async (t) => {
      await t.bootMain({ tree });
      if (before) await before(t);
      await watchNoResults(t);
      await begin(t);
      // The debounce runs, then the first page is held back.
      const call = await t.next('search_parts');
      await t.settle();
      await t.frame();
      assert.deepEqual(await noResultsSeen(t), [], 'no "No results" before the first page is in');
      assert.equal(await t.count('[data-testid="no-results"]'), 0);
      assert.equal(await t.count('[data-testid="results-searching"]'), 1);
      await t.answer(call, []);
      await t.answerFacets([[], [], []]);
      if (from.startsWith('a category')) await t.answer(await t.next('get_category_facets'), []);
      await t.p.getByText(after, { exact: true }).waitFor();
      assert.equal(await t.count('[data-testid="results-searching"]'), 0);
    });
}

test('a further page that fails ends paging and says so at the end of the list; the count keeps its "+"',
  async (t) => {
    await t.bootMain();
    await t.search('10k', rows(1, 100));
    await t.scrollToEnd();
    const more = await t.next('search_parts');
    assert.equal(more.args.offset, 100);
    await t.fail(more, 'database is locked');
    await t.p.locator('[data-testid="more-failure"]').waitFor();
    assert.equal(await t.text('[data-testid="more-failure"]'), 'Could not load more results: database is locked');
    assert.equal(await t.text('[data-testid="result-count"]'), '100+ results');
    assert.equal(await t.count('.row'), 100);
    assert.equal(await t.count('.sentinel'), 0);
    await t.scrollToEnd();
    await t.settle();
    assert.deepEqual(await t.rest(), [], 'paging has ended');
    // A new first page starts over.
    await t.p.locator('.sort select').selectOption('price_asc');
    await t.answer(await t.next('search_parts'), rows(1, 100));
    await t.answerFacets([[], [], []]);
    await t.p.getByText('100+ results', { exact: true }).waitFor();
    assert.equal(await t.count('[data-testid="more-failure"]'), 0);
  });

// The download bar of each card, measured where it is drawn against the percentage printed beside it.
async function barAgainstPercent(t, scope) {
  return t.p.locator(scope).evaluate((el) => {
    const bar = el.querySelector('.progress-bar').getBoundingClientRect().width;
    const fill = el.querySelector('.progress-bar .fill').getBoundingClientRect().width;
    return { printed: el.querySelector('.percent').textContent.trim(), drawn: (fill / bar) * 100 };
  });
}
for (const [where, start, scope] of [
  ['the setup screen\'s card', async (t) => {
    await t.answer(await t.next('auth_session'), null);
    await t.answer(await t.next('get_app_config'), config([]));
    await t.answer(await t.next('detect_kicad'), null);
    await t.answer(await t.next('get_available_libraries'), listing([lib('ov-catalog')]));
    await t.next('listen:download-progress');
    await t.answer(await t.next('plugin:updater|check'), null);
    await t.p.getByRole('button', { name: 'Download & Install' }).click();
  }, '.lib-card[data-key="ov-catalog"]'],
  ['an available library\'s card in the settings sheet', async (t) => {
    await t.bootMain();
    await t.openSettings([lib('ov-catalog', { installed: true }), lib('plain')]);
    await t.p.locator(`${card('plain')} button`).click();
  }, card('plain')],
  ['an installed library\'s card in the settings sheet, updating', async (t) => {
    const libs = [lib('ov-catalog', { installed: true, update_available: true })];
    await t.bootMain({ libs });
    await t.openSettings(libs);
    await t.p.locator(card('ov-catalog')).getByRole('button', { name: 'Update', exact: true }).click();
  }, card('ov-catalog')],
]) {
  test(`the download bar of ${where} is as full as the percentage it prints`, async (t) => {
    await start(t);
    const dl = await t.next('download_library');
    for (const [downloaded, want] of [[8, '8%'], [100, '100%']]) {
      await t.emit('download-progress', { key: dl.args.key, phase: 'downloading', downloaded, total: 100 });
      await t.p.locator(`${scope} .percent`).getByText(want, { exact: true }).waitFor();
      await t.frame();
      const { printed, drawn } = await barAgainstPercent(t, scope);
      assert.equal(printed, want);
      assert.ok(Math.abs(drawn - parseFloat(want)) <= 1, `${want} printed, the bar drawn at ${drawn.toFixed(1)}%`);
    }
  });
}

// ---- settings sheet ------------------------------------------------------

// A declaration, so that the tables of earlier groups can use it too.
function card(key) {
  return `[data-testid="settings-sheet"] .card[data-key="${key}"]`;
}

test('settings: each switch sends the whole configuration with only its key changed and names it', async (t) => {
  const cfg = { ...config(['ov-catalog']), library_versions: { 'ov-catalog': '7' }, recent_projects: ['/p'] };
  delete cfg.import_field_lcsc;
  await t.bootMain({ cfg });
  await t.openSettings([lib('ov-catalog', { installed: true })]);
  const cases = [
    // label, key, shown before the click, value written
    ['Automatic app updates', 'auto_update_app', false, true],
    ['Automatic database updates', 'auto_update_db', false, true],
    ['Mouser link', 'import_link_mouser', true, false],
    ['Digi-Key link', 'import_link_digikey', true, false],
    ['LCSC part number', 'import_field_lcsc', true, false],
  ];
  let saved = cfg;
  for (const [label, key, before, written] of cases) {
    const box = t.p.locator(`.switch-row[data-key="${key}"] input`);
    assert.match(await t.text(`.switch-row[data-key="${key}"]`), new RegExp(label));
    assert.equal(await box.isChecked(), before, label);
    await t.p.locator(`.switch-row[data-key="${key}"]`).click();
    const save = await t.next('save_app_config');
    saved = { ...saved, [key]: written };
    assert.deepEqual(save.args, { config: saved, changed: [key] }, label);
    // Until the save is answered the switch shows the recorded value.
    await t.settle();
    assert.equal(await box.isChecked(), before, label);
    await t.answer(save, null);
    await t.p.waitForFunction(([k, w]) => document.querySelector(`.switch-row[data-key="${k}"] input`).checked === w,
      [key, written]);
  }
  // A failed save changes nothing: the next save still builds on the last recorded copy.
  await t.p.locator('.switch-row[data-key="auto_update_app"]').click();
  await t.fail(await t.next('save_app_config'), 'disk full');
  // Not shown; it goes to the log.
  assert.deepEqual((await t.next('frontend_log')).args,
    { level: 'error', message: 'unhandled promise rejection: disk full' });
  assert.equal(await t.count('[data-testid="settings-error"]'), 0);
  t.errors.length = 0;
  await t.p.locator('.switch-row[data-key="auto_update_db"]').click();
  assert.deepEqual((await t.next('save_app_config')).args,
    { config: { ...saved, auto_update_db: false }, changed: ['auto_update_db'] });
});

// A second switch clicked before the first one's save is answered is built on
// the copy sent first, so it carries both changes and names both fields: when
// the first save fails, the second is what the native side writes of both,
// and the page shows both once the second is answered.
test('settings: a switch clicked before the save of another is answered sends and names both', async (t) => {
  const cfg = { ...config(['ov-catalog']), recent_projects: ['/p'] };
  await t.bootMain({ cfg });
  await t.openSettings([lib('ov-catalog', { installed: true })]);
  const checked = (key) => t.p.locator(`.switch-row[data-key="${key}"] input`).isChecked();
  const shows = (key, on) => t.p.waitForFunction(([k, w]) =>
    document.querySelector(`.switch-row[data-key="${k}"] input`).checked === w, [key, on]);
  const rows = [
    // the switch turned on first, the one turned off before that save is answered, how the first save ends
    ['auto_update_app', 'import_link_mouser', 'answered'],
    ['auto_update_db', 'import_link_digikey', 'failed'],
  ];
  let saved = cfg;
  for (const [on, off, outcome] of rows) {
    await t.p.locator(`.switch-row[data-key="${on}"]`).click();
    const first = await t.next('save_app_config');
    await t.p.locator(`.switch-row[data-key="${off}"]`).click();
    const second = await t.next('save_app_config');
    const both = { ...saved, [on]: true, [off]: false };
    assert.deepEqual(first.args, { config: { ...saved, [on]: true }, changed: [on] }, outcome);
    assert.deepEqual(second.args, { config: both, changed: [on, off] }, outcome);
    if (outcome === 'answered') {
      await t.answer(first, null);
      await shows(on, true);
    } else {
      await t.fail(first, 'disk full');
      assert.deepEqual((await t.next('frontend_log')).args,
        { level: 'error', message: 'unhandled promise rejection: disk full' });
      t.errors.length = 0;
      assert.equal(await checked(on), false, 'a failed save shows the recorded value');
    }
    assert.equal(await checked(off), true, `${outcome}: shows the recorded value until its save is answered`);
    await t.answer(second, null);
    await shows(off, false);
    assert.equal(await checked(on), true, outcome);
    saved = both;
  }
  // With no save on its way, a save names its own switch alone.
  await t.p.locator('.switch-row[data-key="import_field_lcsc"]').click();
  assert.deepEqual((await t.next('save_app_config')).args,
    { config: { ...saved, import_field_lcsc: false }, changed: ['import_field_lcsc'] });
});

test('settings: statuses are asked one after the other; a failed one shows the approximate size', async (t) => {
  const libs = [lib('a', { installed: true, size_mb: 12.4, updated_at: null }),
    lib('n', { description: 'Not yet here' }), lib('b', { installed: true, updated_at: '2026-03-04T10:00:00Z' })];
  await t.bootMain({ libs, cfg: config(['a', 'b']), kicad: { path: '/usr/bin/kicad', version: '9.0.8' } });
  await t.p.locator('[data-testid="settings-button"]').click();
  await t.answer(await t.next('get_available_libraries'), listing(libs));
  const first = await t.next('get_library_status');
  assert.deepEqual(first.args, { key: 'a' });
  await t.settle();
  assert.deepEqual(await t.rest(), [], 'the second status waits for the first');
  await t.fail(first, 'no such file');
  const second = await t.next('get_library_status');
  assert.deepEqual(second.args, { key: 'b' });
  await t.answer(second, { key: 'b', installed: true, size_mb: 3.456, path: '/data/libraries/b/parts.db' });
  await t.p.locator(`${card('b')} .path`).waitFor();
  assert.equal(await t.text(`${card('a')} [data-testid="size"]`), '~12 MB');
  assert.equal(await t.count(`${card('a')} .path`), 0);
  assert.match(await t.text(card('a')), /20,000 parts[\s\S]*Updated: Unknown/);
  assert.equal(await t.text(`${card('b')} [data-testid="size"]`), '3.5 MB');
  assert.equal(await t.text(`${card('b')} .path`), '/data/libraries/b/parts.db');
  assert.match(await t.text(card('b')), /Updated: Mar 4, 2026/);
  assert.match(await t.text(card('n')), /~12 MB[\s\S]*Not yet here/);
  assert.equal(await t.text('[data-testid="settings-kicad"]'), '✓ KiCad 9.0.8 — /usr/bin/kicad');
  assert.deepEqual(await t.p.locator('.sheet h3').allInnerTexts(),
    ['UPDATES', 'SYMBOL SOURCING FIELDS', 'DIAGNOSTICS', 'INSTALLED LIBRARIES', 'AVAILABLE LIBRARIES']);
  await t.p.getByRole('button', { name: 'Close' }).click();
  assert.equal(await t.count('[data-testid="settings-sheet"]'), 0);
});

test('settings: "Requires app update", and while one downloads every "Download" waits but "Update" does not',
  async (t) => {
    const libs = [lib('inst', { installed: true, update_available: true }), lib('old', { compatible: false }),
      lib('plain'), lib('nocompat')];
    delete libs[3].compatible;
    await t.bootMain({ libs, cfg: config(['inst']) });
    await t.openSettings(libs);
    const req = t.p.locator(card('old')).getByText('Requires app update');
    assert.equal(await req.getAttribute('title'), "This library's schema needs a newer app build");
    assert.equal(await t.count(`${card('old')} button`), 0);
    assert.deepEqual(await t.p.locator(`${card('nocompat')} button`).allInnerTexts(), ['Download']);
    await t.p.locator(`${card('plain')} button`).click();
    const dl = await t.next('download_library');
    assert.deepEqual(dl.args, { key: 'plain' });
    await t.emit('download-progress', { key: 'plain', phase: 'downloading', downloaded: 1, total: 4 });
    await t.p.locator(card('plain')).getByText('25%').waitFor();
    assert.equal(await t.p.locator(`${card('nocompat')} button`).isDisabled(), true);
    assert.equal(await t.p.locator(card('inst')).getByRole('button', { name: 'Update' }).isDisabled(), false);
    // Every switch waits until the download has been recorded and re-read.
    for (const box of await t.p.locator('.switch-row input').all()) assert.equal(await box.isDisabled(), true);
    await t.p.locator('.switch-row[data-key="auto_update_app"]').click({ force: true });
    await t.settle();
    assert.deepEqual(await t.rest(), [], 'no save while the download runs');
    await t.answer(dl, null);
    const fresh = { ...config(['inst', 'plain']), library_versions: { plain: '1' } };
    await t.answer(await t.next('get_app_config'), fresh);
    const after = libs.map((l) => (l.key === 'plain' ? { ...l, installed: true } : l));
    await t.answer(await t.next('get_available_libraries'), listing(after));
    // A library more to search: the browser's groups are asked again.
    await t.answer(await t.next('get_categories'), []);
    const st = await t.next('get_library_status');
    assert.deepEqual(st.args, { key: 'plain' });
    await t.answer(st, { key: 'plain', installed: true, size_mb: 9, path: '/data/plain.db' });
    await t.p.locator(`${card('plain')} .path`).waitFor();
    await t.p.locator('.switch-row[data-key="auto_update_app"]').click();
    const save = await t.next('save_app_config');
    assert.deepEqual(save.args, { config: { ...fresh, auto_update_app: true }, changed: ['auto_update_app'] });
    // The database banner follows the list: "inst" still has an update.
    assert.equal(await t.count('[data-testid="db-banner"]'), 1);
  });

test('settings: a switch saved just before a download does not bring back the configuration from before it',
  async (t) => {
    const libs = [lib('inst', { installed: true }), lib('plain')];
    await t.bootMain({ libs, cfg: config(['inst']) });
    await t.openSettings(libs);
    await t.p.locator('.switch-row[data-key="auto_update_app"]').click();
    const save = await t.next('save_app_config');
    await t.p.locator(`${card('plain')} button`).click();
    await t.answer(await t.next('download_library'), null);
    // The native side recorded the save, then the download.
    const fresh = { ...config(['inst', 'plain']), auto_update_app: true, library_versions: { plain: '1' } };
    await t.answer(await t.next('get_app_config'), fresh);
    await t.answer(await t.next('get_available_libraries'),
      listing(libs.map((l) => ({ ...l, installed: true }))));
    await t.answer(await t.next('get_categories'), []);
    await t.answer(await t.next('get_library_status'), { key: 'plain', installed: true, size_mb: 9, path: '/p.db' });
    await t.p.locator(`${card('plain')} .path`).waitFor();
    // The save's answer comes last; the page must not fall back to the copy it sent.
    await t.p.evaluate((value) => {
      window.__fake.auto.get_app_config = { value };
    }, fresh);
    await t.answer(save, null);
    await t.settle();
    await t.p.locator('.switch-row[data-key="auto_update_db"]').click();
    await t.p.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'save_app_config').length === 2);
    const calls = (await t.rest()).filter((c) => c.cmd === 'save_app_config');
    assert.deepEqual(calls.map((c) => c.args),
      [{ config: { ...fresh, auto_update_db: true }, changed: ['auto_update_db'] }]);
  });

test('settings: a failed download shows its text; deleting the last library shows the setup screen', async (t) => {
  const libs = [lib('ov-catalog', { installed: true, update_available: true })];
  await t.bootMain({ libs });
  await t.openSettings(libs);
  await t.p.locator(card('ov-catalog')).getByRole('button', { name: 'Update' }).click();
  await t.fail(await t.next('download_library'), 'HTTP status 503');
  await t.p.locator('[data-testid="settings-error"]').getByText('HTTP status 503').waitFor();
  const del = t.p.locator(card('ov-catalog')).getByRole('button', { name: 'Delete' });
  await del.click();
  const call = await t.next('delete_library');
  assert.deepEqual(call.args, { key: 'ov-catalog' });
  await t.p.locator(card('ov-catalog')).getByRole('button', { name: 'Deleting...' }).waitFor();
  assert.equal(await t.p.locator(card('ov-catalog')).getByRole('button', { name: 'Deleting...' }).isDisabled(), true);
  await t.answer(call, null);
  await t.answer(await t.next('get_app_config'), config([]));
  await t.answer(await t.next('get_available_libraries'), listing([lib('ov-catalog')]));
  await t.p.locator('[data-screen="setup"]').waitFor();
  assert.equal(await t.count('[data-testid="settings-sheet"]'), 0);
  assert.deepEqual(await t.p.locator('.lib-card button').allInnerTexts(), ['Download & Install']);
});


// A library's stamp may be a bare date or a moment in time. A bare date is the same day everywhere; a moment is
// shown as the day it is in the user's zone.
for (const [zone, moment, day] of [
  ['America/Los_Angeles', '2026-03-04T02:00:00Z', 'Mar 3, 2026'],
  ['Asia/Tokyo', '2026-03-04T20:00:00Z', 'Mar 5, 2026'],
]) {
  test(`settings: "Updated:" in ${zone} keeps a bare date's day and shows a moment's local day`, async (t) => {
    const libs = [lib('d', { installed: true, updated_at: '2026-01-01' }),
      lib('m', { installed: true, updated_at: moment }), lib('x', { installed: true, updated_at: 'soon' })];
    await t.bootMain({ libs, cfg: config(['d', 'm', 'x']) });
    await t.openSettings(libs);
    for (const [key, shown] of [['d', 'Jan 1, 2026'], ['m', day], ['x', 'soon']]) {
      assert.equal(await t.p.locator(`${card(key)} .meta span`).nth(2).innerText(), `Updated: ${shown}`, key);
    }
  }, { timezoneId: zone });
}

// ---- sign-in, diagnostics, error forwarding ------------------------------

test('sign-in: busy while the browser flow runs; a user without name or picture shows the address', async (t) => {
  const consoled = [];
  t.p.on('console', (m) => consoled.push(m.text()));
  await t.bootMain();
  const button = t.p.locator('[data-testid="account-button"]');
  assert.equal(await button.innerText(), 'Sign in');
  assert.equal(await button.getAttribute('title'), 'Sign in with Google');
  await button.click();
  const failing = await t.next('auth_sign_in');
  await t.p.getByText('Signing in…').waitFor();
  assert.equal(await button.isDisabled(), true);
  await t.fail(failing, 'the sign-in timed out');
  await t.p.getByText('Sign in', { exact: true }).waitFor();
  assert.ok(consoled.some((m) => m.startsWith('sign-in failed')), JSON.stringify(consoled));
  await button.click();
  await t.answer(await t.next('auth_sign_in'), { id: 'u1', email: 'ann@example.com', name: '', image: null });
  await t.p.getByText('ann@example.com').waitFor();
  assert.equal(await button.getAttribute('title'), 'Signed in as ann@example.com — click to sign out');
  assert.equal(await t.count('[data-testid="account-button"] img'), 0);
  // A failed sign-out keeps the user; a second click while one runs does nothing.
  await button.click();
  const out = await t.next('auth_sign_out');
  assert.equal(await button.isDisabled(), true);
  await button.click({ force: true });
  await t.settle();
  assert.deepEqual(await t.rest(), []);
  await t.fail(out, 'keychain locked');
  await t.settle();
  assert.equal(await button.innerText(), 'ann@example.com');
  assert.ok(consoled.some((m) => m.startsWith('sign-out failed')));
  await button.click();
  await t.answer(await t.next('auth_sign_out'), null);
  await t.p.getByText('Sign in', { exact: true }).waitFor();
  // Console messages are not forwarded to the log.
  await t.settle();
  assert.deepEqual(await t.rest(), []);
});

test('sign-in: a restored user with a picture shows it beside the name', async (t) => {
  const image = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
  await t.bootMain({ user: { id: 'u', email: 'bo@example.com', name: 'Bo Lindqvist', image } });
  const button = t.p.locator('[data-testid="account-button"]');
  await t.p.getByText('Bo Lindqvist').waitFor();
  assert.equal(await t.p.locator('[data-testid="account-button"] img').getAttribute('src'), image);
  assert.equal(await button.getAttribute('title'), 'Signed in as bo@example.com — click to sign out');
});

test('diagnostics: the bundle reaches the clipboard after a slow answer; "Copied ✓" for 2 s from the first copy',
  async (t) => {
    await t.holdClock({ time: new Date('2030-01-01T00:00:00Z') });
    await t.bootMain();
    await t.p.clock.pauseAt(new Date('2030-01-01T00:01:00Z'));
    await t.openSettings([lib('ov-catalog', { installed: true })]);
    const copy = t.p.locator('.diag button').nth(1);
    assert.equal(await copy.innerText(), 'Copy Debug Bundle');
    // WebKitGTK only lets the write through while it starts inside the click, before the bundle is in.
    await t.p.evaluate(() => {
      const board = navigator.clipboard;
      window.__writes = [];
      const write = board.write.bind(board);
      board.write = (items) => (window.__writes.push(items.flatMap((i) => i.types)), write(items));
      const writeText = board.writeText.bind(board);
      board.writeText = (text) => (window.__writes.push('writeText'), writeText(text));
    });
    await copy.click();
    const first = await t.next('get_debug_bundle');
    assert.deepEqual(await t.p.evaluate(() => window.__writes), [['text/plain']]);
    await t.p.clock.runFor(500);
    await t.answer(first, 'app 0.3.0\nKiCad 9.0.8\nlog tail');
    await t.p.getByText('Copied ✓').waitFor();
    assert.equal(await t.p.evaluate(() => navigator.clipboard.readText()), 'app 0.3.0\nKiCad 9.0.8\nlog tail');
    await t.p.clock.runFor(1000);
    await copy.click();
    await t.answer(await t.next('get_debug_bundle'), 'second');
    await t.p.waitForFunction(async () => (await navigator.clipboard.readText()) === 'second');
    // The first copy succeeded at +500 ms: its timer ends "Copied ✓" at +2500 ms.
    await t.p.clock.runFor(999);
    await t.settle();
    assert.equal(await copy.innerText(), 'Copied ✓');
    await t.p.clock.runFor(1);
    await t.p.getByText('Copy Debug Bundle').waitFor();
    // Failures of both actions show at the bottom of the sheet.
    await copy.click();
    await t.fail(await t.next('get_debug_bundle'), 'the log folder cannot be read');
    await t.p.locator('[data-testid="settings-error"]').getByText('the log folder cannot be read').waitFor();
    assert.equal(await copy.innerText(), 'Copy Debug Bundle');
    await t.p.getByRole('button', { name: 'Open Log Folder' }).click();
    await t.fail(await t.next('open_log_dir'), 'no file manager');
    await t.p.locator('[data-testid="settings-error"]').getByText('no file manager').waitFor();
  });

test('uncaught errors and unhandled rejections go to "frontend_log"', async (t) => {
  await t.bootMain();
  await t.p.evaluate(() => {
    const error = new Error('bad state');
    error.stack = 'Error: bad state\n    at run (app.js:10:5)';
    window.dispatchEvent(new ErrorEvent('error', { message: 'bad state', filename: 'app.js', lineno: 10, colno: 5,
      error }));
    window.dispatchEvent(new ErrorEvent('error', { message: 'no file' }));
  });
  const cases = [
    'uncaught error: bad state (app.js:10:5)\nError: bad state\n    at run (app.js:10:5)',
    'uncaught error: no file',
  ];
  for (const message of cases) assert.deepEqual((await t.next('frontend_log')).args, { level: 'error', message });
  await t.p.evaluate(() => {
    Promise.reject('boom');
  });
  assert.deepEqual((await t.next('frontend_log')).args,
    { level: 'error', message: 'unhandled promise rejection: boom' });
  await t.p.evaluate(() => {
    setTimeout(() => {
      throw new TypeError('thrown for real');
    });
  });
  const real = (await t.next('frontend_log')).args.message;
  assert.match(real,
    /^uncaught error: Uncaught TypeError: thrown for real( \(.+:\d+:\d+\))?\nTypeError: thrown for real/);
  // A failing log call is swallowed: no further error, no loop.
  await t.p.evaluate(() => {
    window.__fake.auto.frontend_log = { error: 'log closed' };
    Promise.reject(new Error('second'));
  });
  const last = await t.next('frontend_log');
  assert.match(last.args.message, /^unhandled promise rejection: second\nError: second\n/);
  await t.settle();
  assert.deepEqual(await t.rest(), []);
  assert.equal(t.errors.length, 3, JSON.stringify(t.errors));
  t.errors.length = 0;
});

// ---- application updates -------------------------------------------------

const handle = (version, rid = 7) => ({ rid, currentVersion: '0.3.0', version, date: '2026-12-01T00:00:00Z',
  body: 'Fixes', rawJson: { version } });
const banner = '[data-testid="update-banner"]';
const overlay = '[data-testid="update-overlay"]';
const openChannels = (t) => t.p.evaluate(() => window.__fake.openChannels());

test('update banner: offer, one install for two clicks, the fill follows the chunks, then restart', async (t) => {
  await t.bootMain({ update: handle('0.4.0') });
  await t.p.locator(banner).getByText('v0.4.0 available').waitFor();
  assert.equal(await t.text(`${banner} button`), 'Update & restart');
  // Two clicks before the page has redrawn start one installation.
  await t.p.locator(`${banner} button`).evaluate((b) => {
    b.click();
    b.click();
  });
  const check = await t.next('plugin:updater|check');
  await t.settle();
  assert.deepEqual(await t.rest(), []);
  await t.p.locator(banner).getByText('Downloading update v0.4.0...').waitFor();
  await t.answer(check, handle('0.4.0', 9));
  const install = await t.next('plugin:updater|download_and_install');
  assert.equal(install.args.rid, 9);
  assert.match(install.args.onEvent, /^__CHANNEL__:\d+$/);
  const fill = () => t.p.locator(`${banner} .fill`).evaluate((e) => e.style.width);
  const steps = [
    [{ event: 'Started', data: { contentLength: 1000 } }, '0%'],
    [{ event: 'Progress', data: { chunkLength: 250 } }, '25%'],
    [{ event: 'Progress', data: { chunkLength: 500 } }, '75%'],
    [{ event: 'Progress', data: { chunkLength: 250 } }, '100%'],
    [{ event: 'Finished' }, '100%'],
  ];
  for (const [message, width] of steps) {
    await t.p.evaluate(([ref, m]) => window.__fake.send(ref, m), [install.args.onEvent, message]);
    await t.settle();
    assert.equal(await fill(), width, JSON.stringify(message));
  }
  await t.answer(install, null);
  await t.next('plugin:process|restart');
  assert.deepEqual(await openChannels(t), []);
  assert.match(await t.text(banner), /Downloading update v0\.4\.0/);
});

test('update banner: a failure offers "Retry", which checks again; no update found leaves the download', async (t) => {
  await t.bootMain({ update: handle('0.4.0') });
  await t.p.getByRole('button', { name: 'Update & restart' }).click();
  await t.answer(await t.next('plugin:updater|check'), handle('0.4.0'));
  const install = await t.next('plugin:updater|download_and_install');
  await t.fail(install, 'the signature of the package does not verify');
  await t.p.locator(banner)
    .getByText('Update failed: the signature of the package does not verify. Check your connection and retry.')
    .waitFor();
  assert.deepEqual(await openChannels(t), []);
  await t.p.locator(banner).getByRole('button', { name: 'Retry' }).click();
  await t.p.locator(banner).getByText('Downloading update v0.4.0...').waitFor();
  // The endpoint no longer offers the update.
  await t.answer(await t.next('plugin:updater|check'), null);
  await t.p.locator(banner).getByText('No update is available right now.').waitFor();
  await t.settle();
  assert.deepEqual(await t.rest(), []);
  await t.p.locator(banner).getByRole('button', { name: 'Retry' }).click();
  await t.fail(await t.next('plugin:updater|check'), 'error sending request');
  await t.p.locator(banner).getByText('Update failed: error sending request. Check your connection and retry.')
    .waitFor();
});

test('update at start-up: automatic installs without a banner; offline shows nothing', async (t) => {
  await t.bootMain({ cfg: { ...config(['ov-catalog']), auto_update_app: true }, update: handle('0.4.0') });
  const check = await t.next('plugin:updater|check');
  await t.answer(check, handle('0.4.0', 3));
  assert.equal((await t.next('plugin:updater|download_and_install')).args.rid, 3);
  assert.equal(await t.count(banner), 0);
  await t.p.reload();
  t.seen = 0;
  await t.answer(await t.next('auth_session'), null);
  await t.answer(await t.next('get_app_config'), config(['ov-catalog']));
  await t.answer(await t.next('detect_kicad'), null);
  await t.answer(await t.next('get_available_libraries'), listing([lib('ov-catalog', { installed: true })]));
  await t.answer(await t.next('get_categories'), []);
  await t.next('listen:download-progress');
  await t.fail(await t.next('plugin:updater|check'), 'error sending request for url (https://updates.example/)');
  await t.settle();
  assert.equal(await t.count(banner), 0);
  assert.deepEqual(await t.rest(), [], 'nothing logged');
});

test('required-update overlay: minimum version, unknown length at 0 %, the longer failure with "Retry" focused',
  async (t) => {
    await t.answer(await t.next('auth_session'), null);
    await t.answer(await t.next('get_app_config'), config(['ov-catalog']));
    await t.answer(await t.next('detect_kicad'), null);
    await t.answer(await t.next('get_available_libraries'),
      { ...listing([lib('ov-catalog', { installed: true })]), update_required: true, min_client_version: '0.4.0' });
    await t.answer(await t.next('get_categories'), []);
    await t.next('listen:download-progress');
    await t.answer(await t.next('plugin:updater|check'), null);
    const dialog = t.p.getByRole('dialog', { name: 'Required app update' });
    await dialog.waitFor();
    assert.equal(await dialog.getAttribute('aria-modal'), 'true');
    assert.match(await dialog.innerText(),
      /^A required app update is available \(v0\.4\.0 or newer needed\)\. Update to continue\.\nUpdate & restart$/);
    await t.p.waitForFunction(() => document.activeElement?.textContent === 'Update & restart');
    assert.equal(await t.p.locator('[data-screen="main"]').evaluate((e) => e.inert), true);
    await dialog.getByRole('button', { name: 'Update & restart' }).click();
    await t.answer(await t.next('plugin:updater|check'), handle('0.4.1'));
    const install = await t.next('plugin:updater|download_and_install');
    for (const m of [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 4096 } },
      { event: 'Progress', data: { chunkLength: 4096 } }]) {
      await t.p.evaluate(([ref, msg]) => window.__fake.send(ref, msg), [install.args.onEvent, m]);
    }
    await t.settle();
    assert.equal(await dialog.innerText(), 'Downloading required update... 0%');
    assert.equal(await t.p.locator(`${overlay} .fill`).evaluate((e) => e.style.width), '0%');
    await t.fail(install, 'HTTP status 404');
    await dialog.getByRole('button', { name: 'Retry' }).waitFor();
    assert.match(await dialog.innerText(), new RegExp('^Update failed: HTTP status 404\\. Check your internet ' +
      'connection, then retry — updating is required to continue\\.\\nRetry$'));
    await t.p.waitForFunction(() => document.activeElement?.textContent === 'Retry');
    // Nothing newer published: the overlay says so and stays usable.
    await dialog.getByRole('button', { name: 'Retry' }).click();
    await t.answer(await t.next('plugin:updater|check'), null);
    await dialog.getByText('No update is available yet.', { exact: false }).waitFor();
    await t.p.waitForFunction(() => document.activeElement?.textContent === 'Retry');
  });

test('required-update overlay without a minimum version has no parenthesis; over the setup screen too, made inert',
  async (t) => {
    await t.answer(await t.next('auth_session'), null);
    await t.answer(await t.next('get_app_config'), config([]));
    await t.answer(await t.next('detect_kicad'), null);
    await t.answer(await t.next('get_available_libraries'),
      { ...listing([lib('ov-catalog')]), update_required: true, min_client_version: null });
    await t.next('listen:download-progress');
    await t.answer(await t.next('plugin:updater|check'), null);
    await t.p.locator('[data-screen="setup"]').waitFor();
    assert.equal(await t.text(`${overlay} .text`), 'A required app update is available. Update to continue.');
    // The screen below takes neither focus nor clicks, like the main screen.
    assert.equal(await t.p.locator('[data-screen="setup"]').evaluate((e) => e.inert), true);
    assert.equal(await t.p.locator('.lib-card button').evaluate((b) => (b.focus(), document.activeElement === b)),
      false);
  });

/** Start-up up to the main screen with v0.4.0 offered, the library list asking for a newer program or not. */
async function bootOffered(t, required) {
  await t.answer(await t.next('auth_session'), null);
  await t.answer(await t.next('get_app_config'), config(['ov-catalog']));
  await t.answer(await t.next('detect_kicad'), null);
  await t.answer(await t.next('get_available_libraries'),
    { ...listing([lib('ov-catalog', { installed: true })]), update_required: required, min_client_version: null });
  await t.answer(await t.next('get_categories'), []);
  await t.next('listen:download-progress');
  await t.answer(await t.next('plugin:updater|check'), handle('0.4.0'));
}

// The fill behind each banner's text, measured where it is drawn, against the
// share downloaded (and the percentage the banner prints, where it prints one).
for (const [where, required, scope, printed] of [
  ['the update banner', false, `${banner}`, null],
  ['the required-update overlay', true, `${overlay} .banner`, (n) => `Downloading required update... ${n}%`],
]) {
  test(`the fill of ${where} is drawn as far as the download has come`, async (t) => {
    await bootOffered(t, required);
    await t.p.locator(`${scope} button`).click();
    await t.answer(await t.next('plugin:updater|check'), handle('0.4.0'));
    const install = await t.next('plugin:updater|download_and_install');
    const send = (m) => t.p.evaluate(([ref, msg]) => window.__fake.send(ref, msg), [install.args.onEvent, m]);
    await send({ event: 'Started', data: { contentLength: 1000 } });
    for (const [chunk, percent] of [[80, 8], [920, 100]]) {
      await send({ event: 'Progress', data: { chunkLength: chunk } });
      if (printed) await t.p.locator(scope).getByText(printed(percent), { exact: true }).waitFor();
      await t.settle();
      await t.frame();
      const drawn = await t.p.locator(scope).evaluate((el) =>
        (el.querySelector('.fill').getBoundingClientRect().width / el.getBoundingClientRect().width) * 100);
      assert.ok(Math.abs(drawn - percent) <= 1, `${percent}% downloaded, the fill drawn at ${drawn.toFixed(1)}%`);
    }
  });
}

// An error text that is a whole sentence already ends with its own period.
const refusal = 'This installation cannot update itself; update it with your package manager.';
for (const [where, required, shows] of [
  ['banner', false, `Update failed: ${refusal.slice(0, -1)}. Check your connection and retry.`],
  ['overlay', true, `Update failed: ${refusal.slice(0, -1)}. Check your internet connection, then retry — `
    + 'updating is required to continue.'],
]) {
  test(`update ${where}: a failure text ending in a period gets no second one`, async (t) => {
    await bootOffered(t, required);
    const box = required ? overlay : banner;
    await t.p.locator(`${box} button`).click();
    await t.answer(await t.next('plugin:updater|check'), handle('0.4.0'));
    await t.fail(await t.next('plugin:updater|download_and_install'), refusal);
    await t.p.locator(box).getByRole('button', { name: 'Retry' }).waitFor();
    assert.equal(await t.text(`${box} .text`), shows);
  });
}

// ---- part detail ----------------------------------------------------------

const fixtures = resolve(here, '../fixtures');
const fixture = (name) => readFileSync(join(fixtures, name), 'utf8');
const detailOf = (extra = {}) => ({
  price: [], attributes: {}, symbol_ndjson: null, footprint_ovfp: null, model_title: null, model_transform: null,
  designator: null, has_model: false, detail_url: null, offers: [], ...extra,
});
const cadDetail = (extra = {}) => detailOf({
  symbol_ndjson: fixture('catalog/sot23-npn.symbol.ndjson'),
  footprint_ovfp: fixture('catalog/sot23-npn.footprint.ovfp.json'), ...extra,
});

/** Main screen with the given rows found; clicks row `index` and answers its detail unless `detail` is undefined. */
async function showPart(t, found, index, detail) {
  await t.bootMain();
  await t.search('part', found);
  await t.p.locator('.row').nth(index).click();
  const call = await t.next('get_part_detail');
  if (detail !== undefined) {
    await t.answer(call, detail);
    await t.settle();
  }
  return call;
}
const tabs = (t) => t.p.locator('.tabs button').allInnerTexts();
const tab = (t, name) => t.p.locator('.tabs button', { hasText: name });
/** The import's new look for KiCad, answered with `kicad`, then its "import_part" call. */
async function importCall(t, kicad = null) {
  await t.answer(await t.next('detect_kicad'), kicad);
  return t.next('import_part');
}

test('selection race: A answers after B, and only B shows', async (t) => {
  await t.bootMain();
  await t.search('part', [row(1), row(2)]);
  await t.p.locator('.row').nth(0).click();
  const a = await t.next('get_part_detail');
  assert.deepEqual(a.args, { lcsc: 1, source: 'jlc', sourcePn: 'C1' });
  await t.p.locator('.row').nth(1).click();
  const b = await t.next('get_part_detail');
  await t.answer(b, detailOf({ attributes: { Resistance: 'B-value' } }));
  await t.settle();
  await t.answer(a, detailOf({ attributes: { Resistance: 'A-value' } }));
  await t.settle();
  const text = await t.text('[data-testid="detail"]');
  assert.match(text, /MPN-2/);
  assert.match(text, /B-value/);
  assert.doesNotMatch(text, /A-value/);
});

test('selection race: A fails after B was chosen, and B shows no word of it', async (t) => {
  await t.bootMain();
  await t.search('part', [row(1), row(2)]);
  await t.p.locator('.row').nth(0).click();
  const a = await t.next('get_part_detail');
  await t.p.locator('.row').nth(1).click();
  const b = await t.next('get_part_detail');
  await t.fail(a, 'offline');
  await t.settle();
  assert.equal(await t.count('[data-testid="detail-error"]'), 0);
  await t.p.getByTestId('import-button').click();
  assert.equal(await t.text('[data-testid="import-message"]'),
    'Part details are still loading — try again in a moment.');
  await t.answer(b, detailOf({ attributes: { Resistance: 'B-value' } }));
  await t.p.getByText('B-value').waitFor();
  assert.equal(await t.count('[data-testid="detail-error"]'), 0);
});

test('the Details fields in order, the header, and the row\'s own fields while the detail fails', async (t) => {
  await t.bootMain();
  await t.p.getByText('Select a part to see details', { exact: true }).waitFor();
  const cases = [
    // row, heading, hover title
    [row(1, { mfr: 'RC0603', stock: 1234567, description: 'Thick film', subcategory: 'Chip' }), 'RC0603', 'RC0603'],
    [row(2, { mfr: '', source_pn: 'C2' }), 'C2', ''],
  ];
  await t.search('part', cases.map(([r]) => r));
  for (const [i, [r, heading, title]] of cases.entries()) {
    await t.p.locator('.row').nth(i).click();
    await t.fail(await t.next('get_part_detail'), 'offline');
    await t.settle();
    assert.equal(await t.text('.head h2'), heading);
    assert.equal(await t.p.locator('.head h2').getAttribute('title'), title);
    const labels = await t.p.locator('dl dt').allInnerTexts();
    assert.deepEqual(labels, ['MANUFACTURER', 'JLC / LCSC PART #', 'DESCRIPTION', 'PACKAGE', 'CATEGORY', 'STOCK',
      'PRICE'], `row ${i}`);
    const values = await t.p.locator('dl dd').allInnerTexts();
    assert.deepEqual(values, [r.manufacturer, r.source_pn, r.description, r.package,
      `${r.category} \u203a ${r.subcategory}`, r.stock.toLocaleString('en-US'), '$0.0010'], `row ${i}`);
    assert.deepEqual([await tab(t, 'Symbol').isDisabled(), await tab(t, 'Footprint').isDisabled()], [true, true]);
  }
});

test('a Digi-Key part: Details only, its label, its link and the note', async (t) => {
  const dk = row(7, { source: 'digikey', source_pn: '296-1234-ND', has_model: true });
  await showPart(t, [dk], 0, detailOf({ detail_url: '/en/products/detail/ti/296-1234-ND/1' }));
  assert.deepEqual(await tabs(t), ['Details']);
  const text = await t.text('[data-testid="detail"]');
  assert.match(text, /DIGI-KEY PART #\s*296-1234-ND/);
  const link = t.p.getByRole('link', { name: 'View on Digi-Key' });
  assert.equal(await link.getAttribute('href'), 'https://www.digikey.com/en/products/detail/ti/296-1234-ND/1');
  assert.equal(await link.getAttribute('target'), '_blank');
  assert.equal(await t.count('[data-testid="import-panel"]'), 0);
  assert.equal(await t.text('[data-testid="import-note"]'),
    'KiCad import is available for JLCPCB parts. View on Digi-Key to order.');
});

test('prices: the tiers, else the row price, else no price field; attributes in order', async (t) => {
  await t.bootMain();
  await t.search('part', [row(1, { unit_price: 0.5 }), row(2, { unit_price: 0.5 }), row(3, { unit_price: 0 })]);
  const cases = [
    // row, detail, price shown (null: no price field)
    [0, detailOf({ price: [{ qty: 10, price: 0.0123 }, { qty: 1, price: 2 }] }), '10+: $0.0123\n1+: $2.0000'],
    [1, detailOf(), '$0.5000'],
    [2, detailOf(), null],
  ];
  for (const [i, d, want] of cases) {
    await t.p.locator('.row').nth(i).click();
    await t.answer(await t.next('get_part_detail'), { ...d, attributes: { Zeta: '1', Alpha: '2' } });
    await t.settle();
    if (want === null) assert.equal(await t.count('[data-testid="price"]'), 0, `row ${i}`);
    else assert.equal((await t.text('[data-testid="price"]')).replace(/\n+/g, '\n'), want, `row ${i}`);
    assert.deepEqual(await t.p.locator('[data-testid="attributes"] span').allInnerTexts(), ['Zeta', '1', 'Alpha', '2']);
  }
});

test('outside links: only web addresses, Digi-Key only on its own site over https', async (t) => {
  const cases = [
    // datasheet, detail_url, datasheet href shown, Digi-Key href shown
    ['https://ex.com/a.pdf', '/p/1', 'https://ex.com/a.pdf', 'https://www.digikey.com/p/1'],
    ['http://ex.com/a.pdf', 'https://www.digikey.com/p/2', 'http://ex.com/a.pdf', 'https://www.digikey.com/p/2'],
    ['javascript:alert(1)', 'https://evil.example/p/3', null, null],
    ['httpx://ex.com/a.pdf', 'http://www.digikey.com/p/4', null, null],
    ['/local/a.pdf', 'javascript:alert(1)', null, null],
    ['', '//evil.example/p', null, null],
  ];
  await t.bootMain();
  await t.search('part', cases.map(([datasheet], i) => row(i + 1, { source: 'digikey', datasheet })));
  for (const [i, [, url, ds, dk]] of cases.entries()) {
    await t.p.locator('.row').nth(i).click();
    await t.answer(await t.next('get_part_detail'), detailOf({ detail_url: url }));
    await t.settle();
    const href = async (name) => {
      const l = t.p.getByRole('link', { name });
      return (await l.count()) ? l.getAttribute('href') : null;
    };
    assert.equal(await href('View Datasheet'), ds, `case ${i}`);
    assert.equal(await href('View on Digi-Key'), dk, `case ${i}`);
    for (const a of await t.p.locator('.links a').all()) assert.equal(await a.getAttribute('target'), '_blank');
  }
});

test('Symbol and Footprint tabs: the preview element with the KiCad text and its name', async (t) => {
  await showPart(t, [row(1, { mfr: 'MMBT3904' }), row(2, { has_cad: false })], 0, cadDetail());
  assert.deepEqual(await tabs(t), ['Details', 'Symbol', 'Footprint', '3D']);
  assert.equal(await tab(t, '3D').isDisabled(), true);
  await tab(t, 'Symbol').click();
  const el = t.p.locator('ov-part-preview');
  assert.equal(await el.getAttribute('kind'), 'sym');
  assert.equal(await el.getAttribute('class'), 'part-preview');
  assert.match(await el.textContent(), /^\(kicad_symbol_lib/);
  assert.equal(await t.text('[data-testid="preview-name"]'), 'MMBT3904');
  await tab(t, 'Footprint').click();
  assert.equal(await el.getAttribute('kind'), 'fp');
  assert.match(await el.textContent(), /^\(footprint "SOT-23"/);
  assert.equal(await t.text('[data-testid="preview-name"]'), 'SOT-23');
  // A part without cached CAD says so while its detail loads; a conversion error shows its text.
  await t.p.locator('.row').nth(1).click();
  await t.settle();
  assert.equal(await tab(t, 'Symbol').isDisabled(), false);
  await tab(t, 'Symbol').click();
  assert.equal(await t.count('[data-testid="preview-box"] .spinner'), 1);
  await t.answer(await t.next('get_part_detail'), detailOf({ footprint_ovfp: '{"name": 1}' }));
  await t.settle();
  assert.equal(await tab(t, 'Symbol').isDisabled(), true);
  assert.equal(await t.text('[data-testid="preview-box"]'), 'No cached CAD — fetched live on import');
  await tab(t, 'Footprint').click();
  assert.match(await t.text('[data-testid="preview-box"]'), /^Could not render footprint: /);
});

// The preview script runs after the page's module: a preview element that the
// page shows before then is upgraded when the definition arrives, and draws.
test('Symbol tab: a preview element shown while the preview script is held draws once it has run', async (t) => {
  let release;
  const held = new Promise((r) => { release = r; });
  await t.p.route(`${ORIGIN}/orvanta-canvas.js`, async (route) => {
    await held;
    await route.fallback();
  });
  // Loaded again with the script held (the load event waits for it).
  await t.p.reload({ waitUntil: 'commit' });
  await showPart(t, [row(1, { mfr: 'MMBT3904' })], 0, cadDetail());
  await tab(t, 'Symbol').click();
  const el = t.p.locator('[data-testid="preview-box"] ov-part-preview');
  await el.waitFor();
  assert.deepEqual(await el.evaluate((e) => [customElements.get('ov-part-preview') === undefined, e.shadowRoot]),
    [true, null]);
  release();
  await el.locator('canvas').waitFor();
  assert.equal(await el.evaluate((e) => e.shadowRoot.querySelector('.msg')?.textContent ?? null), null);
});

test('Symbol and Footprint tabs: the preview element draws the converted texts', async (t) => {
  await showPart(t, [row(1, { mfr: 'MMBT3904' })], 0, cadDetail());
  const shown = async () => {
    const el = t.p.locator('[data-testid="preview-box"] ov-part-preview');
    await el.locator('canvas').waitFor();
    return el.evaluate((e) => ({
      height: Math.round(e.getBoundingClientRect().height),
      msg: e.shadowRoot.querySelector('.msg')?.textContent ?? null,
      rows: [...e.shadowRoot.querySelectorAll('.ov-layer-row')].map((r) => r.dataset.layer),
    }));
  };
  await tab(t, 'Symbol').click();
  assert.deepEqual(await shown(), { height: 440, msg: null, rows: [] });
  await tab(t, 'Footprint').click();
  const fp = await shown();
  assert.deepEqual([fp.height, fp.msg], [440, null]);
  assert.ok(fp.rows.includes('F.Cu'), JSON.stringify(fp.rows));
});

// ---- 3D model view -------------------------------------------------------

const STEP = fixture('step/chip-0603.step');
const resources = (t) => t.p.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name));
/** Counts the pixels of the 3D canvas that are not the scene background. */
async function modelPixels(t) {
  const shot = await t.p.locator('[data-testid="model-view"] canvas').screenshot();
  return t.p.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const d = ctx.getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (Math.abs(d[i] - 0x15) + Math.abs(d[i + 1] - 0x17) + Math.abs(d[i + 2] - 0x1c) > 24) n++;
    }
    return n;
  }, shot.toString('base64'));
}

test('3D: loads its chunk on first use, draws the model, asks once, and disposes', async (t) => {
  await showPart(t, [row(1, { has_model: true })], 0, cadDetail({ has_model: true }));
  const early = await resources(t);
  assert.ok(early.some((u) => u.endsWith('.js')), 'the page script is a resource');
  assert.deepEqual(early.filter((u) => /viewer|\.wasm$/.test(u)), [], 'the first load fetches no 3D part');
  await tab(t, '3D').click();
  await t.answer(await t.next('get_part_step'), STEP);
  const canvas = t.p.locator('[data-testid="model-view"] canvas');
  await canvas.waitFor({ timeout: 20000 });
  await t.p.waitForFunction(() => !document.querySelector('[data-testid="model-box"] .spinner'));
  const later = await resources(t);
  assert.ok(later.some((u) => /viewer-[^/]*\.js$/.test(u)), 'the viewer chunk loads now');
  assert.ok(later.some((u) => u.endsWith('.wasm')), 'and the reader module');
  await t.p.waitForTimeout(200);
  assert.ok(await modelPixels(t) > 500, 'the model is drawn');
  // Back to Details disposes the view; the 3D tab again mounts from the cached text.
  await tab(t, 'Details').click();
  assert.equal(await t.count('canvas'), 0);
  await tab(t, '3D').click();
  await canvas.waitFor({ timeout: 20000 });
  assert.equal(await t.count('canvas'), 1);
  await t.settle();
  assert.deepEqual((await t.rest()).map((c) => c.cmd), [], 'no second get_part_step');
  await t.p.locator('.row').nth(0).click();
  await t.next('get_part_detail');
  assert.equal(await t.count('canvas'), 0);
});

test('3D: every way of leaving the view stops its frame loop and removes its resize listener', async (t) => {
  await showPart(t, [row(1, { has_model: true }), row(2)], 0, cadDetail({ has_model: true }));
  // Counts the window's resize listeners and the animation frames asked from here on.
  await t.p.evaluate(() => {
    const live = new Set();
    window.__resize = live;
    window.__frames = 0;
    const add = window.addEventListener.bind(window);
    const remove = window.removeEventListener.bind(window);
    window.addEventListener = (type, fn, o) => (type === 'resize' && live.add(fn), add(type, fn, o));
    window.removeEventListener = (type, fn, o) => (type === 'resize' && live.delete(fn), remove(type, fn, o));
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (fn) => (window.__frames++, raf(fn));
  });
  const leave = [
    ['the Details tab', () => tab(t, 'Details').click()],
    ['another part', async () => {
      await t.p.locator('.row').nth(1).click();
      await t.answer(await t.next('get_part_detail'), detailOf());
    }],
    ['a search that clears the chosen part', async () => {
      await t.p.locator('#search-input').fill('p');
      await t.p.getByText('Select a part to see details').waitFor();
    }],
  ];
  for (const [i, [how, go]] of leave.entries()) {
    if ((await t.text('.head h2')) !== 'MPN-1') {
      await t.p.locator('.row').nth(0).click();
      await t.answer(await t.next('get_part_detail'), cadDetail({ has_model: true }));
    }
    await tab(t, '3D').click();
    if (i === 0) await t.answer(await t.next('get_part_step'), STEP);
    await t.p.locator('[data-testid="model-view"] canvas').waitFor({ timeout: 20000 });
    assert.equal(await t.p.evaluate(() => window.__resize.size), 1, how);
    await go();
    await t.settle();
    assert.equal(await t.count('canvas'), 0, how);
    assert.equal(await t.p.evaluate(() => window.__resize.size), 0, `${how}: the resize listener is gone`);
    const frames = await t.p.evaluate(() => window.__frames);
    await t.p.waitForTimeout(300);
    assert.equal(await t.p.evaluate(() => window.__frames), frames, `${how}: no frame loop runs`);
  }
});

test('3D: no model, a bad model, and leaving while it loads', async (t) => {
  await t.bootMain();
  await t.search('part', rows(1, 4, { has_model: true }));
  const open = async (i) => {
    await t.p.locator('.row').nth(i).click();
    await t.answer(await t.next('get_part_detail'), detailOf({ has_model: true }));
    await tab(t, '3D').click();
    return t.next('get_part_step');
  };
  await t.answer(await open(0), null);
  await t.p.getByText('No 3D model available').waitFor();
  await tab(t, 'Details').click();
  await tab(t, '3D').click();
  await t.p.getByText('No 3D model available').waitFor();
  await t.settle();
  assert.deepEqual((await t.rest()).map((c) => c.cmd), [], 'a part without a model is not asked again');

  await t.answer(await open(1), 'ISO-10303-21;\nnot a model\nEND-ISO-10303-21;\n');
  await t.p.getByText('Could not render 3D model').waitFor({ timeout: 20000 });
  assert.equal(await t.count('canvas'), 0);

  const pending = await open(2);
  await tab(t, 'Details').click();
  await t.answer(pending, STEP);
  await t.p.waitForTimeout(500);
  await t.settle();
  assert.equal(await t.count('canvas'), 0);
  // A failed request is not kept: the tab asks again and then draws.
  await t.fail(await open(3), 'HTTP 500');
  await t.p.getByText('Could not fetch the 3D model: HTTP 500').waitFor();
  await tab(t, 'Details').click();
  await tab(t, '3D').click();
  await t.answer(await t.next('get_part_step'), STEP);
  await t.p.locator('[data-testid="model-view"] canvas').waitFor({ timeout: 20000 });
  assert.equal(await t.count('canvas'), 1);
});

test('3D: the view\'s script and its reader module load while the STEP text is fetched', async (t) => {
  await showPart(t, [row(1, { has_model: true })], 0, cadDetail({ has_model: true }));
  await tab(t, '3D').click();
  const step = await t.next('get_part_step');
  await t.p.waitForFunction(() => performance.getEntriesByType('resource').some((e) => e.name.endsWith('.wasm')),
    null, { timeout: 20000 });
  assert.ok((await resources(t)).some((u) => /viewer-[^/]*\.js$/.test(u)), 'the chunk came first');
  assert.equal(await t.count('canvas'), 0, 'nothing is mounted before the model');
  await t.answer(step, STEP);
  await t.p.locator('[data-testid="model-view"] canvas').waitFor({ timeout: 20000 });
});

// A model that takes the reader a good while (about a second), as the local
// parts API serves it.
const LARGE_STEP = execFileSync('python3', [resolve(here, '../../tools/parts-api/stepgen.py'), 'LQFP-100(14x14)'],
  { encoding: 'utf8', maxBuffer: 16 << 20 });

test('3D: one reader for the page life, and views closed while a model is read mount nothing', async (t) => {
  await showPart(t, [row(1, { has_model: true }), row(2, { has_model: true })], 0, cadDetail({ has_model: true }));
  // Counts the reader threads started and the reads sent to them.
  await t.p.evaluate(() => {
    window.__workers = 0;
    window.__reads = 0;
    const Base = window.Worker;
    window.Worker = class extends Base {
      constructor(...a) {
        super(...a);
        window.__workers++;
      }
      postMessage(m, ...rest) {
        if (m?.kind === 'read') window.__reads++;
        return super.postMessage(m, ...rest);
      }
    };
  });
  const counts = () => t.p.evaluate(() => [window.__workers, window.__reads]);
  const canvas = t.p.locator('[data-testid="model-view"] canvas');
  await tab(t, '3D').click();
  await t.answer(await t.next('get_part_step'), STEP);
  await canvas.waitFor({ timeout: 20000 });
  await t.p.waitForFunction(() => !document.querySelector('[data-testid="model-box"] .spinner'));
  assert.deepEqual(await counts(), [1, 1]);

  // Another part, a larger model: the tab is left and opened again three times
  // while it is read, then left open.
  await t.p.locator('.row').nth(1).click();
  await t.answer(await t.next('get_part_detail'), cadDetail({ has_model: true }));
  await t.settle();
  await tab(t, '3D').click();
  await t.answer(await t.next('get_part_step'), LARGE_STEP);
  await t.p.waitForFunction(() => window.__reads === 2);
  for (let i = 0; i < 3; i++) {
    await tab(t, 'Details').click();
    assert.equal(await t.count('canvas'), 0);
    await tab(t, '3D').click();
  }
  await t.p.waitForFunction(() => !document.querySelector('[data-testid="model-box"] .spinner'), null,
    { timeout: 30000 });
  await t.p.waitForTimeout(300);
  assert.equal(await t.count('canvas'), 1, 'only the view left open is mounted');
  assert.ok(await modelPixels(t) > 500, 'and draws the model');
  assert.equal(await t.count('[data-testid="model-message"]'), 0);
  // One reader thread; the reads of the views closed meanwhile were dropped
  // unread: the one under way and the one of the open view.
  const [workers, reads] = await counts();
  assert.equal(workers, 1, 'one reader thread');
  assert.ok(reads === 3, `reads sent: ${reads}`);
  const wasm = (await resources(t)).filter((u) => u.endsWith('.wasm'));
  assert.equal(wasm.length, 1, 'the reader module is downloaded once');
  await t.settle();
  assert.deepEqual((await t.rest()).map((c) => c.cmd), [], 'the STEP text is asked once per part');
});

// ---- import panel --------------------------------------------------------

test('import: the checks in order, then the arguments sent', async (t) => {
  const part = row(1, { mfr: 'MMBT3904', source_pn: 'C20526' });
  await showPart(t, [part], 0);
  const button = t.p.getByTestId('import-button');
  const message = () => t.text('[data-testid="import-message"]');
  assert.equal(await button.innerText(), 'Add to Global Library');
  // Before the detail is in.
  await button.click();
  assert.equal(await message(), 'Part details are still loading — try again in a moment.');
  assert.deepEqual((await t.rest()).map((c) => c.cmd), []);
  // The project scope without a folder: the button is off.
  await t.p.getByRole('button', { name: 'Project' }).click();
  assert.equal(await button.innerText(), 'Add to Project');
  assert.equal(await button.isDisabled(), true);
  // A folder without a project file.
  await t.p.evaluate(() => {
    window.__OV__.dialog.open = (o) => {
      window.__fake.calls.push({ id: 0, cmd: 'dialog', args: o });
      return Promise.resolve(window.__nextDir);
    };
  });
  await t.p.evaluate(() => (window.__nextDir = '/home/u/notes'));
  await t.p.getByRole('button', { name: 'Select KiCad Project Folder...' }).click();
  const dlg = await t.next('dialog');
  assert.deepEqual(dlg.args, { directory: true, multiple: false, title: 'Select KiCad Project Directory' });
  const v1 = await t.next('validate_kicad_project');
  assert.deepEqual(v1.args, { dir: '/home/u/notes' });
  await t.answer(v1, { valid: false, project_name: null, has_sym_table: false, has_fp_table: false });
  await t.settle();
  assert.equal(await message(), 'Not a KiCad project — no .kicad_pro file found in /home/u/notes');
  assert.equal(await button.isDisabled(), true);
  await t.p.evaluate(() => (window.__nextDir = '/home/u/board/'));
  await t.p.getByRole('button', { name: 'Select KiCad Project Folder...' }).click();
  await t.next('dialog');
  await t.answer(await t.next('validate_kicad_project'),
    { valid: true, project_name: 'board', has_sym_table: true, has_fp_table: true });
  const recent = await t.next('add_recent_project');
  assert.deepEqual(recent.args, { dir: '/home/u/board/' });
  await t.answer(recent, null);
  await t.answer(await t.next('get_app_config'), { ...config(['ov-catalog']), recent_projects: ['/home/u/board/'] });
  await t.settle();
  assert.equal(await t.text('[data-testid="project-box"] .dir'), '/home/u/board/');
  assert.equal(await t.count('[data-testid="import-message"]'), 0);
  // Still loading, now with a project chosen.
  await button.click();
  assert.equal(await message(), 'Part details are still loading — try again in a moment.');
  // A detail without CAD data: the builder's message.
  await t.p.locator('.row').nth(0).click();
  await t.answer(await t.next('get_part_detail'), detailOf());
  await t.settle();
  await button.click();
  assert.equal(await message(), 'No symbol CAD available for this part — cannot import.');
  // Now with CAD data, into the global library: the chosen folder goes too.
  await t.p.locator('.row').nth(0).click();
  await t.answer(await t.next('get_part_detail'), cadDetail({ has_model: true }));
  await t.settle();
  await t.p.getByRole('button', { name: 'Global Library' }).click();
  await button.click();
  const imp = await importCall(t);
  assert.equal(await button.innerText(), 'Importing...');
  assert.equal(await button.isDisabled(), true);
  const { symbolText, footprintText, ...rest } = imp.args;
  assert.deepEqual(rest, { lcscId: 'C20526', scope: 'global', projectDir: '/home/u/board/', symbolName: 'MMBT3904',
    footprintName: 'SOT-23', hasModel: true });
  assert.match(symbolText, /^\(kicad_symbol_lib/);
  assert.match(symbolText, /"LCSC Part Number" "C1"/);
  assert.match(footprintText, /^\(footprint "SOT-23"/);
  await t.answer(imp, { success: true, message: 'Imported MMBT3904\nSymbol: orvanta-parts\nFootprint: SOT-23' });
  await t.settle();
  assert.equal(await message(), 'Imported MMBT3904\nSymbol: orvanta-parts\nFootprint: SOT-23');
  const colour = () => t.p.getByTestId('import-message').evaluate((e) => getComputedStyle(e).color);
  assert.equal(await colour(), 'rgb(76, 175, 80)');
  // A failure whose reason names what was imported is still a failure.
  await button.click();
  await t.answer(await importCall(t),
    { success: false, message: 'Import failed: Imported symbol clashes with an existing one' });
  await t.settle();
  assert.equal(await message(), 'Import failed: Imported symbol clashes with an existing one');
  assert.notEqual(await colour(), 'rgb(76, 175, 80)');
  // A rejected call shows its text; a new selection empties the message.
  await button.click();
  await t.fail(await importCall(t), 'Import tool timed out');
  await t.settle();
  assert.equal(await message(), 'Import tool timed out');
  assert.equal(await button.isDisabled(), false);
  await t.p.locator('.row').nth(0).click();
  await t.next('get_part_detail');
  assert.equal(await t.count('[data-testid="import-message"]'), 0);
});

for (const [kicad, version, generator] of [
  [{ path: '/usr/bin/kicad', version: '9.0', config_dir: '/h/.config/kicad/9.0', lib_dir: '/h/Documents/KiCad/9.0' },
    20241229, '9.0'],
  [{ path: '/usr/bin/kicad', version: '10.0', config_dir: '/h/.config/kicad/10.0', lib_dir: '/h/Documents/KiCad/10.0' },
    20260206, '10.0'],
  [null, 20260206, '10.0'],
]) {
  test(`import: with KiCad ${kicad?.version ?? 'not detected'} the footprint is sent in format ${version}`, async (t) => {
    await t.bootMain({ kicad });
    await t.search('part', [row(1, { mfr: 'MMBT3904' })]);
    await t.p.locator('.row').nth(0).click();
    await t.answer(await t.next('get_part_detail'), cadDetail());
    await t.settle();
    await t.p.getByTestId('import-button').click();
    const { footprintText } = (await importCall(t, kicad)).args;
    const head = footprintText.split('\n').slice(0, 4);
    assert.deepEqual(head, ['(footprint "SOT-23"', `\t(version ${version})`, '\t(generator "orvanta-ipc-wizard")',
      `\t(generator_version "${generator}")`]);
    // The preview reads the footprint either way.
    await tab(t, 'Footprint').click();
    assert.match(await t.p.locator('ov-part-preview').textContent(), /^\(footprint "SOT-23"\n\t\(version 20260206\)/);
  });
}

test('import: the footprint follows the KiCad found at the import, not the one found at start-up', async (t) => {
  const k = (version) => ({ path: '/usr/bin/kicad', version, config_dir: `/h/.config/kicad/${version}`,
    lib_dir: `/h/Documents/KiCad/${version}` });
  // No KiCad when the page started; then KiCad 9 is set up, later KiCad 10; a failed look keeps the last one.
  await t.bootMain({ kicad: null });
  await t.search('part', [row(1, { mfr: 'MMBT3904' })]);
  await t.p.locator('.row').nth(0).click();
  await t.answer(await t.next('get_part_detail'), cadDetail());
  await t.settle();
  for (const [found, version] of [[k('9.0'), 20241229], [k('10.0'), 20260206], ['failed', 20260206],
    [null, 20260206], [k('9.0'), 20241229]]) {
    await t.p.getByTestId('import-button').click();
    const look = await t.next('detect_kicad');
    if (found === 'failed') await t.fail(look, 'detection failed');
    else await t.answer(look, found);
    const imp = await t.next('import_part');
    assert.equal(imp.args.footprintText.split('\n')[1], `\t(version ${version})`, JSON.stringify(found));
    await t.answer(imp, { success: true, message: 'Imported C1' });
    await t.settle();
  }
});

/**
 * Shows each detail of `cases` ([detail, tab, preview text, import message]) in turn: the tab's
 * preview box shows the conversion's error, the import button puts the message in the panel and
 * sends nothing.
 */
async function refusedInPreviewAndPanel(t, cases) {
  await t.bootMain();
  await t.search('part', cases.map((_, i) => row(i + 1)));
  for (const [i, [d, name, preview, message]] of cases.entries()) {
    await t.p.locator('.row').nth(i).click();
    await t.answer(await t.next('get_part_detail'), d);
    await t.settle();
    await tab(t, name).click();
    assert.equal(await t.text('[data-testid="preview-box"]'), preview, name);
    await tab(t, 'Details').click();
    await t.p.getByTestId('import-button').click();
    assert.equal(await t.text('[data-testid="import-message"]'), message, name);
    assert.deepEqual((await t.rest()).map((c) => c.cmd), [], `${name}: nothing is sent`);
  }
}

test('import: symbol or footprint data nested 10,000 deep shows the conversion\'s error in the preview and the panel',
  async (t) => {
    const deep = '['.repeat(10000) + ']'.repeat(10000);
    await refusedInPreviewAndPanel(t, [
      // detail, tab, preview text, import message
      [cadDetail({ symbol_ndjson: `["PART",${deep}]` }), 'Symbol',
        'Could not render symbol: symbol ndjson: line 1 nests arrays and objects deeper than 64 levels',
        'symbol ndjson: line 1 nests arrays and objects deeper than 64 levels'],
      [cadDetail({ footprint_ovfp: `{"name":"F","pads":[${deep}],"shapes":[],"texts":[]}` }), 'Footprint',
        'Could not render footprint: ovfp: document nests arrays and objects deeper than 64 levels',
        'ovfp: document nests arrays and objects deeper than 64 levels'],
    ]);
  });

test('import: a pin turned by 45 degrees or a line out at 1e10 mm shows the conversion\'s error in the preview and ' +
  'the panel', async (t) => {
  const pin = 'symbol ndjson: line 2: pin "1" ("B") points at 45 degrees; a KiCad pin points at 0, 90, 180 or 270 degrees';
  const far = JSON.parse(fixture('catalog/sot23-npn.footprint.ovfp.json'));
  far.shapes[0].points[1].x = 1e10;
  const line = 'ovfp: shapes[0].points[1].x must lie within \u00b12000 mm (what KiCad holds), got 10000000000';
  await refusedInPreviewAndPanel(t, [
    [cadDetail({ symbol_ndjson: '["PART","Q.1"]\n["PIN","p1",0,0,0,0,10,45]\n["ATTR","a","p1","NUMBER","1"]\n' +
      '["ATTR","b","p1","NAME","B"]' }), 'Symbol', `Could not render symbol: ${pin}`, pin],
    [cadDetail({ footprint_ovfp: JSON.stringify(far) }), 'Footprint', `Could not render footprint: ${line}`, line],
  ]);
});

test('import: recent projects show while no folder is chosen and adopt one on click', async (t) => {
  const withRecent = { ...config(['ov-catalog']), recent_projects: ['/p/alpha', '/p/beta/'] };
  await t.answer(await t.next('auth_session'), null);
  await t.answer(await t.next('get_app_config'), withRecent);
  await t.answer(await t.next('detect_kicad'), null);
  await t.answer(await t.next('get_available_libraries'), listing([lib('ov-catalog', { installed: true })]));
  await t.answer(await t.next('get_categories'), []);
  await t.next('listen:download-progress');
  await t.answer(await t.next('plugin:updater|check'), null);
  await t.search('part', [row(1)]);
  await t.p.locator('.row').nth(0).click();
  await t.answer(await t.next('get_part_detail'), cadDetail());
  await t.p.getByRole('button', { name: 'Project' }).click();
  assert.deepEqual(await t.p.locator('.recent').allInnerTexts(), ['alpha', '/p/beta/']);
  await t.p.locator('.recent', { hasText: 'alpha' }).click();
  const v = await t.next('validate_kicad_project');
  assert.deepEqual(v.args, { dir: '/p/alpha' });
  await t.answer(v, { valid: true, project_name: 'alpha', has_sym_table: false, has_fp_table: false });
  await t.answer(await t.next('add_recent_project'), null);
  await t.answer(await t.next('get_app_config'), withRecent);
  await t.settle();
  assert.equal(await t.count('.recent'), 0);
  assert.equal(await t.text('[data-testid="project-box"] .dir'), 'alpha');
  await t.p.getByTestId('import-button').click();
  const imp = await importCall(t);
  assert.deepEqual([imp.args.scope, imp.args.projectDir, imp.args.hasModel], ['project', '/p/alpha', false]);
});

test('import: "Change" reopens the chooser, a cancel keeps the folder, an answer after a reselect still shows',
  async (t) => {
    await showPart(t, [row(1), row(2)], 0, cadDetail());
    await t.p.evaluate(() => {
      window.__OV__.dialog.open = (o) => {
        window.__fake.calls.push({ id: 0, cmd: 'dialog', args: o });
        return Promise.resolve(window.__nextDir);
      };
      window.__nextDir = '/w/amp';
    });
    await t.p.getByRole('button', { name: 'Project' }).click();
    await t.p.getByRole('button', { name: 'Select KiCad Project Folder...' }).click();
    await t.next('dialog');
    await t.answer(await t.next('validate_kicad_project'),
      { valid: true, project_name: 'amp', has_sym_table: false, has_fp_table: false });
    await t.answer(await t.next('add_recent_project'), null);
    await t.answer(await t.next('get_app_config'), config(['ov-catalog']));
    await t.p.getByTestId('project-box').waitFor();
    for (const chosen of [null, '']) {
      await t.p.evaluate((d) => (window.__nextDir = d), chosen);
      await t.p.getByRole('button', { name: 'Change' }).click();
      await t.next('dialog');
      await t.settle();
      assert.deepEqual(await t.rest(), [], `a cancel (${JSON.stringify(chosen)}) asks nothing`);
      assert.equal(await t.text('[data-testid="project-box"] .dir'), 'amp');
    }
    await t.p.getByTestId('import-button').click();
    const imp = await importCall(t);
    assert.equal(imp.args.projectDir, '/w/amp');
    await t.p.locator('.row').nth(1).click();
    await t.answer(await t.next('get_part_detail'), cadDetail());
    await t.answer(imp, { success: true, message: 'Imported MPN-1' });
    await t.settle();
    assert.equal(await t.text('.head h2'), 'MPN-2');
    assert.equal(await t.text('[data-testid="import-message"]'), 'Imported MPN-1');
  });

test('import: a recent list that names one folder twice still shows and adopts it', async (t) => {
  // A configuration file edited by hand may hold the same folder twice.
  const twice = { ...config(['ov-catalog']), recent_projects: ['/p/alpha', '/p/beta', '/p/alpha'] };
  await t.bootMain({ cfg: twice });
  await t.search('part', [row(1)]);
  await t.p.locator('.row').nth(0).click();
  await t.answer(await t.next('get_part_detail'), cadDetail());
  await t.p.getByRole('button', { name: 'Project' }).click();
  assert.deepEqual(await t.p.locator('.recent').allInnerTexts(), ['alpha', 'beta', 'alpha']);
  await t.p.locator('.recent').nth(2).click();
  assert.deepEqual((await t.next('validate_kicad_project')).args, { dir: '/p/alpha' });
});

// ---- runner --------------------------------------------------------------

// ---- first pages, library changes, the offline start, the endless list ------

// Each case brings the page to a state that sends nothing, while the first page of "ab" is still out.
for (const [what, leave] of [
  ['the box is cut to one character', async (t) => {
    await t.p.locator('#search-input').fill('a');
    await t.p.waitForTimeout(300);
  }],
  ['"‹ All categories" is pressed', async (t) => {
    await t.p.getByRole('button', { name: '‹ All categories' }).click();
  }],
]) {
  test(`a first page still out when ${what} never fills the list`, async (t) => {
    const tree = [{ category: 'Resistors', subcategory: 'Chip Resistor', count: 3 }];
    await t.bootMain({ tree });
    // Browse a category, so that the way back exists; then a text search replaces it.
    await t.p.locator('[data-testid="category-browser"] .head').click();
    await t.p.locator('.entry', { hasText: 'Chip Resistor' }).click();
    await t.answer(await t.next('search_parts'), rows(1, 4));
    await t.answerFacets([[], [], []]);
    await t.answer(await t.next('get_category_facets'), []);
    await t.p.locator('select').selectOption('price_asc');
    const out = await t.next('search_parts');
    if (what.startsWith('the box')) {
      await t.p.locator('#search-input').fill('ab');
      await t.p.waitForTimeout(300);
    }
    await leave(t);
    await t.settle();
    await t.answer(out, rows(101, 3));
    await t.settle();
    await t.p.getByText('Browse by category').waitFor();
    assert.equal(await t.count('.row'), 0);
    assert.equal(await t.count('[data-group="manufacturer"]'), 0);
    // Neither facets nor anything else follow the old answer.
    assert.deepEqual((await t.rest()).map((c) => c.cmd).filter((c) => c !== 'search_parts'), []);
    assert.equal(await t.count('[data-testid="search-spinner"]'), 0);
  });
}

test('a first page of a replaced text neither shows nor asks for its facets; the newer one does both',
  async (t) => {
    await t.bootMain();
    await t.p.locator('#search-input').fill('ab');
    const old = await t.next('search_parts');
    await t.p.locator('#search-input').fill('abc');
    const fresh = await t.next('search_parts');
    await t.answer(old, rows(1, 3));
    await t.settle();
    assert.deepEqual(await t.rest(), []);
    assert.equal(await t.count('.row'), 0);
    await t.answer(fresh, rows(50, 2));
    const lists = await t.answerFacets([[], [], []]);
    assert.deepEqual(lists.map((c) => c.args.query), ['abc', 'abc', 'abc']);
    assert.deepEqual(await t.p.locator('.row').evaluateAll((els) => els.map((e) => e.dataset.lcsc)), ['50', '51']);
  });

test('a first page of a replaced text that fails leaves no error line and no end to the spinner', async (t) => {
  await t.bootMain();
  await t.p.locator('#search-input').fill('ab');
  const old = await t.next('search_parts');
  await t.p.locator('#search-input').fill('abc');
  const fresh = await t.next('search_parts');
  await t.fail(old, 'database is locked');
  await t.settle();
  assert.equal(await t.count('[data-testid="search-spinner"]'), 1);
  await t.answer(fresh, rows(1, 2));
  await t.answerFacets([[], [], []]);
  await t.openSettings([lib('ov-catalog', { installed: true })]);
  assert.equal(await t.count('[data-testid="settings-error"]'), 0);
});

test('facet lists answered after their search was replaced ask nothing further and change nothing',
  async (t) => {
    const tree = [{ category: 'Resistors', subcategory: 'Chip Resistor', count: 3 }];
    await t.bootMain({ tree });
    await t.p.locator('[data-testid="category-browser"] .head').click();
    await t.p.locator('.entry', { hasText: 'Chip Resistor' }).click();
    await t.answer(await t.next('search_parts'), rows(1, 4));
    const [a, b, c] = [await t.next('get_categories'), await t.next('get_manufacturers'), await t.next('get_packages')];
    // The sort changes while the lists of the first search are still out.
    await t.p.locator('select').selectOption('price_asc');
    const fresh = await t.next('search_parts');
    await t.answer(a, cats);
    await t.answer(b, mfrs);
    await t.answer(c, pkgs);
    await t.settle();
    assert.deepEqual(await t.rest(), [], 'no parameter facets of the replaced search');
    assert.equal(await t.count('[data-group="manufacturer"]'), 0);
    await t.answer(fresh, rows(1, 4));
    await t.answerFacets([cats, mfrs, [{ name: '0805', count: 4 }]]);
    await t.answer(await t.next('get_category_facets'), []);
    await t.p.locator('[data-group="package"] .facet-row', { hasText: '0805' }).waitFor();
  });

// Each case changes what is searched while the list is scrolled down; the new first page starts at its top.
for (const [what, change] of [
  ['a new text', (t) => t.p.locator('#search-input').fill('10k resistor')],
  ['a new sort', (t) => t.p.locator('select').selectOption('price_asc')],
  ['a new filter', (t) => t.p.locator('[data-group="manufacturer"] button', { hasText: 'YAGEO' }).click()],
  ['a new category', (t) => t.p.locator('[data-group="category"] button', { hasText: 'Chip Resistor' }).click()],
]) {
  test(`${what} shows its first page from the first row`, async (t) => {
    await t.bootMain();
    await t.search('10k', rows(1, 100), { facets: [cats, mfrs, pkgs] });
    const list = t.p.locator('[data-testid="result-list"]');
    await list.evaluate((el) => el.scrollTo(0, 2000));
    assert.ok((await list.evaluate((el) => el.scrollTop)) > 1000);
    await change(t);
    await t.answer(await t.next('search_parts'), rows(501, 100));
    await t.p.locator('.row[data-lcsc="501"]').waitFor();
    assert.equal(await list.evaluate((el) => el.scrollTop), 0);
  });
}

test('a further page keeps the place the list was scrolled to', async (t) => {
  await t.bootMain();
  await t.search('10k', rows(1, 100), { facets: [cats, mfrs, pkgs] });
  const list = t.p.locator('[data-testid="result-list"]');
  await t.scrollToEnd();
  const before = await list.evaluate((el) => el.scrollTop);
  assert.ok(before > 1000);
  const more = await t.next('search_parts');
  assert.equal(more.args.offset, 100);
  await t.answer(more, rows(101, 100));
  await t.p.locator('.row[data-lcsc="200"]').waitFor();
  await t.settle();
  assert.ok((await list.evaluate((el) => el.scrollTop)) >= before);
});

// Brings the page to a shown search with a chosen part, for the cases below.
async function searchAndChoose(t) {
  await t.search('10k', rows(1, 5), { facets: [cats, mfrs, pkgs] });
  await t.p.locator('.row[data-lcsc="2"]').click();
  await t.next('get_part_detail');
  await t.p.locator('[data-testid="detail"]').waitFor();
}

// The browser's groups and the shown search belong to the libraries that are open: each way of changing that
// set asks for the groups again and leaves nothing of the old search.
const treeOf = (name) => [{ category: name, subcategory: `${name} sub`, count: 2 }];
for (const [what, change, boot = {}] of [
  ['a library is added from the settings sheet', async (t) => {
    const libs = [lib('ov-catalog', { installed: true }), lib('b')];
    await t.openSettings(libs);
    await t.p.locator(card('b')).getByRole('button', { name: 'Download' }).click();
    await t.answer(await t.next('download_library'), null);
    await t.answer(await t.next('get_app_config'), config(['ov-catalog', 'b']));
    await t.answer(await t.next('get_available_libraries'),
      listing([lib('ov-catalog', { installed: true }), lib('b', { installed: true })]));
  }],
  ['one of two libraries is deleted', async (t) => {
    const libs = [lib('ov-catalog', { installed: true }), lib('b', { installed: true })];
    await t.openSettings(libs);
    await t.p.locator(card('b')).getByRole('button', { name: 'Delete' }).click();
    await t.answer(await t.next('delete_library'), null);
    await t.answer(await t.next('get_app_config'), config(['ov-catalog']));
    await t.answer(await t.next('get_available_libraries'), listing([lib('ov-catalog', { installed: true }), lib('b')]));
  }],
  ['the only library is deleted and another installed', async (t) => {
    const libs = [lib('ov-catalog', { installed: true }), lib('b')];
    await t.openSettings(libs);
    await t.p.locator(card('ov-catalog')).getByRole('button', { name: 'Delete' }).click();
    await t.answer(await t.next('delete_library'), null);
    await t.answer(await t.next('get_app_config'), config([]));
    await t.answer(await t.next('get_available_libraries'), listing([lib('ov-catalog'), lib('b')]));
    await t.p.locator('.lib-card[data-key="b"] button').click();
    await t.answer(await t.next('download_library'), null);
    await t.answer(await t.next('get_app_config'), config(['b']));
    await t.answer(await t.next('get_available_libraries'), listing([lib('ov-catalog'), lib('b', { installed: true })]));
  }],
  // An update replaces the open database: the same key, another catalog.
  ['the library is replaced by its update from the banner', async (t) => {
    await t.p.getByRole('button', { name: 'Update now' }).click();
    await t.answer(await t.next('download_library'), null);
    await t.answer(await t.next('get_app_config'), config(['ov-catalog']));
    await t.answer(await t.next('get_available_libraries'), listing([lib('ov-catalog', { installed: true })]));
  }, { libs: [lib('ov-catalog', { installed: true, update_available: true })] }],
  ['the library is replaced by its update from the banner and the list cannot be fetched after it', async (t) => {
    await t.p.getByRole('button', { name: 'Update now' }).click();
    await t.answer(await t.next('download_library'), null);
    await t.answer(await t.next('get_app_config'), config(['ov-catalog']));
    await t.fail(await t.next('get_available_libraries'), 'HTTP status 503');
  }, { libs: [lib('ov-catalog', { installed: true, update_available: true })] }],
  ['the library is replaced by its update from the settings sheet', async (t) => {
    await t.openSettings([lib('ov-catalog', { installed: true, update_available: true })]);
    await t.p.locator(card('ov-catalog')).getByRole('button', { name: 'Update', exact: true }).click();
    await t.answer(await t.next('download_library'), null);
    await t.answer(await t.next('get_app_config'), config(['ov-catalog']));
    await t.answer(await t.next('get_available_libraries'), listing([lib('ov-catalog', { installed: true })]));
  }],
]) {
  test(`when ${what}, the browser is asked again and the old search goes`, async (t) => {
    const cfg = what.startsWith('one of two') ? config(['ov-catalog', 'b']) : config(['ov-catalog']);
    await t.bootMain({ tree: treeOf('Old'), cfg, ...boot });
    await searchAndChoose(t);
    await change(t);
    const again = await t.next('get_categories');
    assert.deepEqual(again.args, { library: null, query: null, manufacturer: null, category: null, subcategory: null,
      package: null, specFilters: [] });
    await t.answer(again, treeOf('New'));
    await t.settle();
    for (const c of await t.rest()) {
      assert.equal(c.cmd, 'get_library_status');
      await t.answer(c, { key: c.args.key, installed: true, size_mb: 1, path: `/data/${c.args.key}` });
    }
    if (await t.count('[data-testid="settings-sheet"]')) {
      await t.p.locator('[data-testid="settings-sheet"]').getByRole('button', { name: 'Close' }).click();
    }
    await t.p.locator('[data-screen="main"]').waitFor();
    await t.p.getByText('Browse by category').waitFor();
    assert.deepEqual(await t.p.locator('[data-testid="category-browser"] .head').allInnerTexts(), ['▸\nNew\n2']);
    assert.equal(await t.p.locator('#search-input').inputValue(), '');
    assert.equal(await t.count('.row'), 0);
    assert.equal(await t.count('[data-group="manufacturer"]'), 0);
    assert.equal(await t.count('[data-testid="detail"]'), 0);
    // No update is left on offer.
    assert.equal(await t.count('[data-testid="db-banner"]'), 0);
    await t.p.getByText('Select a part to see details').waitFor();
  });
}

test('the browser\'s groups asked before a library was added never replace the groups asked after it', async (t) => {
  await t.answer(await t.next('auth_session'), null);
  await t.answer(await t.next('get_app_config'), config(['ov-catalog']));
  await t.answer(await t.next('detect_kicad'), null);
  const libs = [lib('ov-catalog', { installed: true }), lib('b')];
  await t.answer(await t.next('get_available_libraries'), listing(libs));
  const old = await t.next('get_categories');
  await t.next('listen:download-progress');
  await t.answer(await t.next('plugin:updater|check'), null);
  await t.openSettings(libs);
  await t.p.locator(card('b')).getByRole('button', { name: 'Download' }).click();
  await t.answer(await t.next('download_library'), null);
  await t.answer(await t.next('get_app_config'), config(['ov-catalog', 'b']));
  await t.answer(await t.next('get_available_libraries'),
    listing([lib('ov-catalog', { installed: true }), lib('b', { installed: true })]));
  const fresh = await t.next('get_categories');
  await t.answer(await t.next('get_library_status'), { key: 'b', installed: true, size_mb: 1, path: '/data/b.db' });
  await t.answer(fresh, treeOf('New'));
  await t.answer(old, treeOf('Old'));
  await t.settle();
  await t.p.locator('[data-testid="settings-sheet"]').getByRole('button', { name: 'Close' }).click();
  await t.p.getByText('Browse by category').waitFor();
  assert.deepEqual(await t.p.locator('[data-testid="category-browser"] .head').allInnerTexts(), ['▸\nNew\n2']);
});

test('a key typed just before the open libraries change leaves the next search its facet lists', async (t) => {
  await t.holdClock({ time: new Date('2030-01-01T00:00:00Z') });
  await t.bootMain({ tree: treeOf('Old'), libs: [lib('ov-catalog', { installed: true, update_available: true })] });
  await t.p.clock.pauseAt(new Date('2030-01-01T00:01:00Z'));
  await t.p.getByRole('button', { name: 'Update now' }).click();
  await t.answer(await t.next('download_library'), null);
  await t.answer(await t.next('get_app_config'), config(['ov-catalog']));
  // The text's search still waits for its debounce when the update ends and the view starts over.
  await t.p.locator('#search-input').fill('ab');
  await t.answer(await t.next('get_available_libraries'), listing([lib('ov-catalog', { installed: true })]));
  await t.answer(await t.next('get_categories'), treeOf('New'));
  await t.p.clock.runFor(1000);
  assert.equal(await t.p.locator('#search-input').inputValue(), '');
  await t.p.locator('[data-testid="category-browser"] .head').click();
  await t.p.locator('.entry', { hasText: 'New sub' }).click();
  await t.answer(await t.next('search_parts'), rows(1, 3));
  const lists = await t.answerFacets([cats, mfrs, pkgs]);
  assert.deepEqual(lists.map((c) => c.args.query), ['', '', '']);
  await t.p.locator('[data-group="manufacturer"]').waitFor();
});

test('offline with a library installed: the main screen, the list\'s failure in the settings sheet, and search works',
  async (t) => {
    const offline = 'error sending request for url (https://api.example/metadata.json)';
    await t.answer(await t.next('auth_session'), null);
    await t.answer(await t.next('get_app_config'), config(['ov-catalog']));
    await t.answer(await t.next('detect_kicad'), null);
    await t.fail(await t.next('get_available_libraries'), offline);
    await t.answer(await t.next('get_categories'), treeOf('Local'));
    await t.next('listen:download-progress');
    await t.answer(await t.next('plugin:updater|check'), null);
    await t.p.locator('[data-screen="main"]').waitFor();
    await t.p.getByText('Browse by category').waitFor();
    await t.p.waitForFunction(() => document.activeElement?.id === 'search-input');
    await t.search('10k', rows(1, 3));
    assert.equal(await t.count('.row'), 3);
    // The sheet names the list's failure; its own failed refresh keeps the list it had and is no
    // unhandled rejection.
    await t.p.locator('[data-testid="settings-button"]').click();
    await t.fail(await t.next('get_available_libraries'), offline);
    await t.p.locator('[data-testid="settings-sheet"]').waitFor();
    await t.answer(await t.next('get_library_status'),
      { key: 'ov-catalog', installed: true, size_mb: 1, path: '/data/ov-catalog.sqlite3' });
    assert.equal(await t.text('[data-testid="library-list-error"]'),
      `Could not fetch the library list from the parts API: ${offline}`);
    assert.equal(await t.count('[data-testid="settings-error"]'), 0);
    await t.settle();
    assert.deepEqual(await t.rest(), []);
  });

test('the endless list: 1,000 rows in pages of 100, every row once and in order, each where it shows',
  async (t) => {
    await t.bootMain();
    await t.search('10k', rows(1, 100));
    // A row that has the keyboard focus keeps it, and stays the same element, while pages come in after it.
    const focused = t.p.locator('.row[data-lcsc="3"]');
    await focused.focus();
    await focused.evaluate((el) => { window.__focusedRow = el; });
    for (let from = 101; from <= 1001; from += 100) {
      await t.scrollToEnd();
      const more = await t.next('search_parts');
      assert.equal(more.args.offset, from - 1);
      await t.answer(more, rows(from, from > 1000 ? 0 : 100));
      await t.settle();
    }
    await t.p.getByText('1000 results', { exact: true }).waitFor();
    assert.equal(await t.count('.sentinel'), 0);
    const shown = await t.p.locator('.row').evaluateAll((els) => els.map((e) => Number(e.dataset.lcsc)));
    assert.deepEqual(shown, Array.from({ length: 1000 }, (_, i) => i + 1));
    assert.ok(await t.p.evaluate(() => document.activeElement === window.__focusedRow
      && window.__focusedRow === document.querySelector('.row[data-lcsc="3"]')));
    // Rows brought into view anywhere in the list are laid out where they are hit.
    for (const n of [1, 137, 500, 873, 1000]) {
      const hit = await t.p.locator(`.row[data-lcsc="${n}"]`).evaluate((el) => {
        el.scrollIntoView({ block: 'center' });
        const r = el.getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('.row')?.dataset.lcsc;
      });
      assert.equal(hit, String(n));
    }
  });

// "ab" is searched, and its first page (3 rows) is answered while "abc" waits
// for its debounce.
async function firstPageDuringNewerDebounce(t) {
  await t.holdClock({ time: new Date('2030-01-01T00:00:00Z') });
  await t.bootMain();
  await t.p.clock.pauseAt(new Date('2030-01-01T00:01:00Z'));
  await t.p.locator('#search-input').fill('ab');
  await t.p.clock.runFor(200);
  const first = await t.next('search_parts');
  await t.p.locator('#search-input').fill('abc');
  await t.answer(first, rows(1, 3));
  await t.settle();
}

test('a first page answered while a newer text waits for its debounce asks for no facets; the newer search does',
  async (t) => {
    await firstPageDuringNewerDebounce(t);
    // The rows show; the lists of "ab" would only queue before the first page of "abc".
    assert.equal(await t.count('.row'), 3);
    assert.deepEqual(await t.rest(), []);
    await t.p.clock.runFor(200);
    const second = await t.next('search_parts');
    assert.equal(second.args.query, 'abc');
    await t.answer(second, rows(10, 2));
    const lists = await t.answerFacets([cats, mfrs, pkgs]);
    assert.deepEqual(lists.map((c) => c.args.query), ['abc', 'abc', 'abc']);
    await t.p.locator('[data-group="manufacturer"] .facet-row', { hasText: 'YAGEO' }).waitFor();
  });

// The page on its held clock (after `prepare` ran in it, if given) searches
// "ab", and that first page (3 rows) is answered; its facet lists wait for
// the page's next frame.
async function firstPageOfAb(t, prepare) {
  await t.holdClock({ time: new Date('2030-01-01T00:00:00Z') });
  await t.bootMain();
  await t.p.clock.pauseAt(new Date('2030-01-01T00:01:00Z'));
  if (prepare) await t.p.evaluate(prepare);
  await t.p.locator('#search-input').fill('ab');
  await t.p.clock.runFor(200);
  await t.answer(await t.next('search_parts'), rows(1, 3));
  await t.settle();
}

// While a first page waits for its frame, a key typed or a new search (the sort
// changed) takes the facet lists over: that page's lists are never asked.
for (const [name, act, want] of [
  ['a key typed', (t) => t.p.locator('#search-input').fill('abc'), ['abc', 'stock_desc']],
  ['the sort changed', (t) => t.p.locator('.results-head select').selectOption('price_asc'), ['ab', 'price_asc']],
]) {
  test(`${name} while a first page waits for its frame: that page asks for no facets; the newer search does`,
    async (t) => {
      await firstPageOfAb(t);
      await act(t);
      await t.frame();
      await t.settle();
      assert.equal(await t.count('.row'), 3);
      await t.p.clock.runFor(200);
      const second = await t.next('search_parts');
      assert.deepEqual([second.args.query, second.args.sort], want);
      assert.deepEqual(await t.rest(), [], 'no lists of the first page');
      await t.answer(second, rows(10, 2));
      const lists = await t.answerFacets([cats, mfrs, pkgs]);
      assert.deepEqual(lists.map((c) => c.args.query), [want[0], want[0], want[0]]);
      await t.p.locator('[data-group="manufacturer"] .facet-row', { hasText: 'YAGEO' }).waitFor();
      await t.settle();
      assert.deepEqual(await t.rest(), []);
    });
}

// A window that draws no frame (minimised) asks the lists a little later all
// the same; a hidden document asks them at once.
for (const [name, hide, wait] of [
  ['a window that draws no frame', () => { window.requestAnimationFrame = () => 0; }, 100],
  ['a hidden document', () => Object.defineProperty(document, 'visibilityState', { get: () => 'hidden' }), 0],
]) {
  test(`${name}: a first page still asks for its facet lists, once`, async (t) => {
    await firstPageOfAb(t, hide);
    if (wait > 0) {
      await t.p.clock.runFor(wait - 1);
      await t.settle();
      assert.deepEqual(await t.rest(), [], 'the rows get their frame\'s time first');
      await t.p.clock.runFor(1);
    }
    const lists = [await t.next('get_categories'), await t.next('get_manufacturers'), await t.next('get_packages')];
    assert.deepEqual(lists.map((c) => c.args.query), ['ab', 'ab', 'ab']);
    for (const [call, value] of [[lists[0], cats], [lists[1], mfrs], [lists[2], pkgs]]) await t.answer(call, value);
    await t.p.locator('[data-group="manufacturer"] .facet-row', { hasText: 'YAGEO' }).waitFor();
    await t.p.locator('[data-testid="search-spinner"]').waitFor({ state: 'detached' });
    await t.p.clock.runFor(1000);
    await t.settle();
    assert.deepEqual(await t.rest(), []);
  });
}

// "ab" is searched, its first page (3 rows) is answered, and "abc" is typed
// while that page waits for its frame.
async function keyWhileFirstPageWaitsForFrame(t) {
  await firstPageOfAb(t);
  await t.p.locator('#search-input').fill('abc');
  await t.frame();
  await t.settle();
}

// A first page of "ab" whose lists were left to "abc" (answered while "abc"
// waits for its debounce, or "abc" typed while the page waits for its frame).
const leftToAbc = [
  ['during a newer text\'s debounce', firstPageDuringNewerDebounce],
  ['and a newer text typed while it waits for its frame', keyWhileFirstPageWaitsForFrame],
];
// When the box goes back to "ab", the rows finally shown get the lists of their own text.
for (const [start, begin] of leftToAbc) {
  test(`a first page answered ${start}, then the box goes back to "ab" before the debounce ends: "ab" is searched \
again, with its own facets`, async (t) => {
    await begin(t);
    assert.deepEqual(await t.rest(), []);
    await t.p.locator('#search-input').fill('ab');
    await t.p.clock.runFor(200);
    const again = await t.next('search_parts');
    assert.equal(again.args.query, 'ab');
    await t.answer(again, rows(1, 3));
    const lists = await t.answerFacets([cats, mfrs, pkgs]);
    assert.deepEqual(lists.map((c) => c.args.query), ['ab', 'ab', 'ab']);
    await t.p.locator('[data-group="manufacturer"] .facet-row', { hasText: 'YAGEO' }).waitFor();
    assert.equal(await t.count('.row'), 3);
    await t.settle();
    assert.deepEqual(await t.rest(), []);
  });
}
// When the search of "abc" fails, its error stands in place of the rows of "ab", and no lists are asked for either.
for (const [start, begin] of leftToAbc) {
  test(`a first page answered ${start}, then the newer search fails: its error replaces the rows`, async (t) => {
    await begin(t);
    assert.deepEqual(await t.rest(), []);
    await t.p.clock.runFor(200);
    const second = await t.next('search_parts');
    assert.equal(second.args.query, 'abc');
    await t.fail(second, 'database is locked');
    await t.settle();
    assert.equal(await t.text('[data-testid="results-failure"]'), 'database is locked');
    assert.equal(await t.count('.row'), 0);
    await t.p.clock.runFor(1000);
    await t.settle();
    assert.deepEqual(await t.rest(), []);
  });
}

// ---- failures named: the parts API down, a failed sign-in ----------------

const unreachable = (path) => `error sending request for url (http://127.0.0.1:9/${path}): connection refused`;

test('a failed detail names its fetch beside the row\'s fields; the import says the same, not "still loading"',
  async (t) => {
    await t.bootMain();
    await t.search('part', [row(1), row(2)]);
    await t.p.locator('.row').nth(0).click();
    await t.fail(await t.next('get_part_detail'), unreachable('detail/1'));
    const failed = `Could not fetch the part's details: ${unreachable('detail/1')}`;
    await t.p.locator('[data-testid="detail-error"]').waitFor();
    assert.equal(await t.text('[data-testid="detail-error"]'), failed);
    assert.deepEqual(await t.p.locator('dl dd').allInnerTexts().then((v) => v.slice(0, 2)), ['UNI-ROYAL', 'C1']);
    for (const scope of ['Global Library', 'Project']) {
      await t.p.getByRole('button', { name: scope, exact: true }).click();
      if (scope === 'Project') {
        await t.p.evaluate(() => { window.__OV__.dialog.open = () => Promise.resolve('/home/u/amp'); });
        await t.p.getByRole('button', { name: 'Select KiCad Project Folder...' }).click();
        await t.answer(await t.next('validate_kicad_project'),
          { valid: true, project_name: 'amp', has_sym_table: true, has_fp_table: true });
        await t.answer(await t.next('add_recent_project'), null);
        await t.answer(await t.next('get_app_config'), config(['ov-catalog']));
      }
      await t.p.getByTestId('import-button').click();
      await t.settle();
      assert.equal(await t.text('[data-testid="import-message"]'), failed, scope);
      assert.deepEqual((await t.rest()).map((c) => c.cmd), [], `${scope}: nothing is sent`);
    }
    // The next selection starts without the old failure; while its detail is out it is still loading.
    await t.p.locator('.row').nth(1).click();
    const second = await t.next('get_part_detail');
    assert.equal(await t.count('[data-testid="detail-error"]'), 0);
    await t.p.getByTestId('import-button').click();
    assert.equal(await t.text('[data-testid="import-message"]'),
      'Part details are still loading — try again in a moment.');
    await t.answer(second, detailOf());
    await t.settle();
    assert.equal(await t.count('[data-testid="detail-error"]'), 0);
  });

// A model whose fetch fails says that it could not be fetched, and why; one that
// arrives and cannot be drawn says that it could not be rendered.
for (const [what, answer, shown] of [
  ['a model fetch that fails', { error: unreachable('step/1') }, `Could not fetch the 3D model: ${unreachable('step/1')}`],
  ['a model that fails to render', { value: 'ISO-10303-21;\nnot a model\nEND-ISO-10303-21;\n' },
    'Could not render 3D model'],
]) {
  test(`3D: ${what} shows "${shown.split(':')[0]}"`, async (t) => {
    await showPart(t, [row(1, { has_model: true })], 0, detailOf({ has_model: true }));
    await tab(t, '3D').click();
    const call = await t.next('get_part_step');
    if (answer.error !== undefined) await t.fail(call, answer.error);
    else await t.answer(call, answer.value);
    await t.p.locator('[data-testid="model-message"]').waitFor({ timeout: 20000 });
    assert.equal(await t.text('[data-testid="model-message"]'), shown);
    assert.equal(await t.count('canvas'), 0);
  });
}

/** Start-up with "ov-catalog" installed while the parts API cannot be reached, up to the main screen. */
async function bootOffline(t, cfg) {
  await t.answer(await t.next('auth_session'), null);
  await t.answer(await t.next('get_app_config'), cfg);
  await t.answer(await t.next('detect_kicad'), null);
  await t.fail(await t.next('get_available_libraries'), unreachable('metadata.json'));
  await t.answer(await t.next('get_categories'), []);
  await t.next('listen:download-progress');
  await t.answer(await t.next('plugin:updater|check'), null);
  await t.p.locator('[data-screen="main"]').waitFor();
}
const offlineConfig = () => ({ ...config(['ov-catalog']), library_versions: { 'ov-catalog': '2026-02-03' } });
const listFailed = `Could not fetch the library list from the parts API: ${unreachable('metadata.json')}`;

test('offline settings: the configured library with its status and Delete; the error goes after a good refresh',
  async (t) => {
    const consoled = [];
    t.p.on('console', (m) => { if (m.type() === 'error') consoled.push(m.text()); });
    await bootOffline(t, offlineConfig());
    await t.p.locator('[data-testid="settings-button"]').click();
    await t.fail(await t.next('get_available_libraries'), unreachable('metadata.json'));
    const status = await t.next('get_library_status');
    assert.deepEqual(status.args, { key: 'ov-catalog' });
    await t.answer(status, { key: 'ov-catalog', installed: true, size_mb: 42.25, path: '/data/ov-catalog.sqlite3' });
    await t.p.locator(`${card('ov-catalog')} .path`).waitFor();
    assert.equal(await t.count('[data-testid="installed-libraries"] .card'), 1);
    assert.equal(await t.text(`${card('ov-catalog')} .name`), 'ov-catalog');
    assert.equal(await t.text(`${card('ov-catalog')} [data-testid="size"]`), '42.3 MB');
    assert.match(await t.text(card('ov-catalog')), /Updated: Feb 3, 2026/);
    assert.equal(await t.text(`${card('ov-catalog')} .path`), '/data/ov-catalog.sqlite3');
    assert.deepEqual(await t.p.locator(`${card('ov-catalog')} button`).allInnerTexts(), ['Delete']);
    assert.equal(await t.text('[data-testid="library-list-error"]'), listFailed);
    assert.equal(await t.count('[data-testid="settings-error"]'), 0);
    // Neither the start-up's failed list nor the sheet's is an unhandled rejection.
    await t.settle();
    assert.deepEqual((await t.rest()).map((c) => c.cmd), [], 'nothing forwarded to the log');
    assert.deepEqual(consoled, []);
    // The parts API is back: the next refresh lists the library by its name, and the error is gone.
    await t.p.getByRole('button', { name: 'Close' }).click();
    await t.openSettings([lib('ov-catalog', { installed: true, name: 'Orvanta Catalog' }), lib('more')]);
    await t.p.locator('[data-testid="available-libraries"]').waitFor();
    assert.equal(await t.text(`${card('ov-catalog')} .name`), 'Orvanta Catalog');
    assert.equal(await t.count('[data-testid="library-list-error"]'), 0);
    assert.equal(await t.count('[data-testid="settings-error"]'), 0);
  });

// Delete works without the parts API: the library goes, and the setup screen says why it lists nothing new.
for (const [start, boot, cards] of [
  ['a start without the parts API', (t) => bootOffline(t, offlineConfig()), []],
  // The list of the start stays, but no longer calls the deleted library installed.
  ['the parts API gone after the start', (t) => t.bootMain({ cfg: offlineConfig() }), ['Download & Install']],
]) {
  test(`offline settings after ${start}: Delete removes the library; the setup screen names the failed list`,
    async (t) => {
      await boot(t);
      await t.p.locator('[data-testid="settings-button"]').click();
      await t.fail(await t.next('get_available_libraries'), unreachable('metadata.json'));
      await t.fail(await t.next('get_library_status'), 'no such file');
      await t.p.locator(card('ov-catalog')).getByRole('button', { name: 'Delete' }).click();
      const del = await t.next('delete_library');
      assert.deepEqual(del.args, { key: 'ov-catalog' });
      await t.answer(del, null);
      await t.answer(await t.next('get_app_config'), config([]));
      await t.fail(await t.next('get_available_libraries'), unreachable('metadata.json'));
      await t.p.locator('[data-screen="setup"]').waitFor();
      assert.equal(await t.count('[data-testid="settings-sheet"]'), 0);
      await t.p.getByText(unreachable('metadata.json'), { exact: true }).waitFor();
      assert.deepEqual(await t.p.locator('.lib-card button').allInnerTexts(), cards);
      await t.settle();
      assert.deepEqual((await t.rest()).map((c) => c.cmd), [], 'nothing forwarded to the log');
    });
}

// With the parts API gone after the start, a library action fails with the very text of the list's failure
// (a download asks the parts API for the same index first). That failure is the action's and shows; only a
// list that cannot be fetched after an action went through is left to the list's own line. The banner's
// update runs before the sheet is opened to see why it failed.
const sheetUpdate = (t) => t.p.locator(card('ov-catalog')).getByRole('button', { name: 'Update' }).click();
for (const [what, act, inSheet, downloaded, bottom] of [
  ['an update that fails', sheetUpdate, true, false, unreachable('metadata.json')],
  ['a download that fails', (t) => t.p.locator(card('more')).getByRole('button', { name: 'Download' }).click(),
    true, false, unreachable('metadata.json')],
  ['a banner update that fails', (t) => t.p.getByRole('button', { name: 'Update now' }).click(),
    false, false, unreachable('metadata.json')],
  ['an update whose list cannot be fetched after it', sheetUpdate, true, true, null],
]) {
  test(`offline settings: ${what} ${bottom ? 'shows its text' : 'is named by the list\'s line only'}`, async (t) => {
    const libs = [lib('ov-catalog', { installed: true, update_available: true }), lib('more')];
    await t.bootMain({ libs, cfg: offlineConfig() });
    const openSheet = async () => {
      await t.p.locator('[data-testid="settings-button"]').click();
      await t.fail(await t.next('get_available_libraries'), unreachable('metadata.json'));
      await t.answer(await t.next('get_library_status'),
        { key: 'ov-catalog', installed: true, size_mb: 1, path: '/data/ov-catalog.sqlite3' });
      await t.p.locator(`${card('ov-catalog')} .path`).waitFor();
    };
    if (inSheet) await openSheet();
    await act(t);
    const call = await t.next('download_library');
    if (downloaded) {
      await t.answer(call, null);
      await t.answer(await t.next('get_app_config'), offlineConfig());
      await t.fail(await t.next('get_available_libraries'), unreachable('metadata.json'));
      await t.answer(await t.next('get_categories'), []);
      await t.answer(await t.next('get_library_status'),
        { key: 'ov-catalog', installed: true, size_mb: 1, path: '/data/ov-catalog.sqlite3' });
    } else {
      await t.fail(call, unreachable('metadata.json'));
    }
    await t.settle();
    if (!inSheet) await openSheet();
    await t.p.locator(card('ov-catalog')).getByRole('button', { name: 'Delete' }).waitFor();
    await t.settle();
    assert.equal(await t.text('[data-testid="library-list-error"]'), listFailed);
    // An update that went through leaves nothing to update; one that failed is offered again.
    assert.deepEqual(await t.p.locator(`${card('ov-catalog')} button`).allInnerTexts(),
      downloaded ? ['Delete'] : ['Update', 'Delete']);
    if (bottom === null) assert.equal(await t.count('[data-testid="settings-error"]'), 0);
    else assert.deepEqual(await t.p.locator('[data-testid="settings-error"]').allInnerTexts(), [bottom]);
  });
}

test('settings: a download whose list cannot be fetched after it shows the library once, as installed', async (t) => {
  const libs = [lib('ov-catalog', { installed: true }), lib('more')];
  await t.bootMain({ libs });
  await t.openSettings(libs);
  await t.p.locator(card('more')).getByRole('button', { name: 'Download' }).click();
  await t.answer(await t.next('download_library'), null);
  await t.answer(await t.next('get_app_config'), config(['ov-catalog', 'more']));
  await t.fail(await t.next('get_available_libraries'), unreachable('metadata.json'));
  // A library more to search, and its status.
  await t.answer(await t.next('get_categories'), []);
  await t.answer(await t.next('get_library_status'),
    { key: 'more', installed: true, size_mb: 9, path: '/data/more.db' });
  await t.p.locator('[data-testid="library-list-error"]').waitFor();
  await t.settle();
  assert.equal(await t.count(card('more')), 1);
  assert.equal(await t.count('[data-testid="installed-libraries"] .card[data-key="more"]'), 1);
  assert.equal(await t.text(`${card('more')} .name`), 'Library more');
  assert.deepEqual(await t.p.locator(`${card('more')} button`).allInnerTexts(), ['Delete']);
});

// A download that answered is done whatever the library list answers after it; the list's failure is the list's,
// named on its own line in the sheet and never as the download's.
const listDown = 'HTTP status 503 Service Unavailable for url (https://api.example/metadata.json)';

test('the first download whose list cannot be fetched after it: the main screen, search, the library installed',
  async (t) => {
    await t.answer(await t.next('auth_session'), null);
    await t.answer(await t.next('get_app_config'), config([]));
    const kicad = { path: '/usr/bin/kicad', version: '9.0.8' };
    await t.answer(await t.next('detect_kicad'), kicad);
    await t.answer(await t.next('get_available_libraries'), listing([lib('ov-catalog'), lib('more')]));
    await t.next('listen:download-progress');
    await t.answer(await t.next('plugin:updater|check'), null);
    await t.p.locator('.lib-card[data-key="ov-catalog"] button').click();
    await t.answer(await t.next('download_library'), null);
    const installed = { ...config(['ov-catalog']), library_versions: { 'ov-catalog': '2026-01-01' } };
    await t.answer(await t.next('get_app_config'), installed);
    await t.fail(await t.next('get_available_libraries'), listDown);
    // The rest of the first download still runs: the KiCad found is recorded, and the catalog starts.
    const save = await t.next('save_app_config');
    assert.deepEqual(save.args, { config: { ...installed, kicad_path: kicad.path, kicad_version: kicad.version },
      changed: ['kicad_path', 'kicad_version'] });
    await t.answer(save, null);
    await t.answer(await t.next('get_categories'), treeOf('Local'));
    await t.p.locator('[data-screen="main"]').waitFor();
    await t.p.getByText('Browse by category').waitFor();
    assert.deepEqual(await t.p.locator('[data-testid="category-browser"] .head').allInnerTexts(), ['▸\nLocal\n2']);
    await t.search('10k', rows(1, 3));
    assert.equal(await t.count('.row'), 3);
    // The sheet, before its own refresh answers: the list's failure on the list's line, none of the download's.
    await t.p.locator('[data-testid="settings-button"]').click();
    const refresh = await t.next('get_available_libraries');
    await t.p.locator('[data-testid="settings-sheet"]').waitFor();
    assert.equal(await t.text('[data-testid="library-list-error"]'),
      `Could not fetch the library list from the parts API: ${listDown}`);
    assert.equal(await t.count('[data-testid="settings-error"]'), 0);
    await t.fail(refresh, listDown);
    await t.answer(await t.next('get_library_status'),
      { key: 'ov-catalog', installed: true, size_mb: 12, path: '/data/ov-catalog.sqlite3' });
    await t.p.locator(`${card('ov-catalog')} .path`).waitFor();
    // Installed, once, with nothing to download; the other library is still offered.
    assert.deepEqual(await t.p.locator('[data-testid="installed-libraries"] .card')
      .evaluateAll((els) => els.map((e) => e.dataset.key)), ['ov-catalog']);
    assert.deepEqual(await t.p.locator(`${card('ov-catalog')} button`).allInnerTexts(), ['Delete']);
    assert.deepEqual(await t.p.locator('[data-testid="available-libraries"] .card')
      .evaluateAll((els) => els.map((e) => e.dataset.key)), ['more']);
    assert.equal(await t.count('[data-screen="setup"]'), 0);
    assert.equal(await t.p.getByRole('button', { name: 'Download & Install' }).count(), 0);
    await t.settle();
    assert.deepEqual((await t.rest()).map((c) => c.cmd), [], 'nothing forwarded to the log');
  });

test('settings: an update whose list cannot be fetched after it offers no "Update" and starts the catalog over',
  async (t) => {
    const libs = [lib('ov-catalog', { installed: true, update_available: true }), lib('more')];
    await t.bootMain({ libs, tree: treeOf('Old') });
    await t.p.locator('[data-testid="db-banner"]').waitFor();
    await t.search('10k', rows(1, 3));
    await t.openSettings(libs);
    await t.p.locator(card('ov-catalog')).getByRole('button', { name: 'Update', exact: true }).click();
    await t.answer(await t.next('download_library'), null);
    await t.answer(await t.next('get_app_config'), config(['ov-catalog']));
    await t.fail(await t.next('get_available_libraries'), listDown);
    // A new database under the key: the browser's groups are asked again, and its status too.
    await t.answer(await t.next('get_categories'), treeOf('New'));
    const status = await t.next('get_library_status');
    assert.deepEqual(status.args, { key: 'ov-catalog' });
    await t.answer(status, { key: 'ov-catalog', installed: true, size_mb: 14, path: '/data/ov-catalog.sqlite3' });
    await t.p.locator(`${card('ov-catalog')} .path`).waitFor();
    assert.deepEqual(await t.p.locator(`${card('ov-catalog')} button`).allInnerTexts(), ['Delete']);
    assert.equal(await t.text(`${card('ov-catalog')} [data-testid="size"]`), '14.0 MB');
    assert.equal(await t.text('[data-testid="library-list-error"]'),
      `Could not fetch the library list from the parts API: ${listDown}`);
    assert.equal(await t.count('[data-testid="settings-error"]'), 0);
    assert.equal(await t.count('[data-testid="db-banner"]'), 0);
    await t.p.locator('[data-testid="settings-sheet"]').getByRole('button', { name: 'Close' }).click();
    await t.p.getByText('Browse by category').waitFor();
    assert.deepEqual(await t.p.locator('[data-testid="category-browser"] .head').allInnerTexts(), ['▸\nNew\n2']);
    assert.equal(await t.p.locator('#search-input').inputValue(), '');
    assert.equal(await t.count('.row'), 0);
    await t.search('10k', rows(7, 2));
    assert.equal(await t.count('.row'), 2);
    await t.settle();
    assert.deepEqual((await t.rest()).map((c) => c.cmd), [], 'nothing forwarded to the log');
  });

test('sign-in: a failure\'s text shows beside the button until the next attempt', async (t) => {
  await t.bootMain();
  const button = t.p.locator('[data-testid="account-button"]');
  const shown = () => t.p.locator('[data-testid="sign-in-error"]');
  for (const failure of ['sign-in timed out',
    'could not store the session in the desktop keychain: no keychain service (Secret Service) runs on this desktop']) {
    await button.click();
    const call = await t.next('auth_sign_in');
    await t.settle();
    assert.equal(await shown().count(), 0, 'gone while the attempt runs');
    await t.fail(call, failure);
    await shown().waitFor();
    assert.equal(await shown().innerText(), `Sign-in failed: ${failure}`);
    assert.equal(await shown().getAttribute('title'), `Sign-in failed: ${failure}`);
    assert.equal(await button.innerText(), 'Sign in');
  }
  await button.click();
  await t.answer(await t.next('auth_sign_in'), { id: 'u1', email: 'ann@example.com', name: 'Ann', image: null });
  await t.p.getByText('Ann').waitFor();
  assert.equal(await shown().count(), 0);
});

if (!existsSync(join(buildDir, 'index.html'))) {
  console.log(`no page build at ${buildDir} (npm run build -w web)`);
  console.log('0 passed, 1 failed');
  process.exit(1);
}
const only = process.argv[2];
const browser = await chromium.launch({
  executablePath: process.env.OV_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--use-angle=swiftshader',
    '--enable-unsafe-swiftshader'],
  // Playwright gives the browser a fresh profile of its own.
});
let passed = 0;
let failed = 0;
const failures = [];
for (const { name, fn, context: options } of tests) {
  if (only && !name.includes(only)) continue;
  // Dates and numbers are shown in the user's zone and locale; the tests pin both.
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, timezoneId: 'UTC',
    locale: 'en-US', ...options });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN });
  await context.route(`${ORIGIN}/**`, (route) => {
    const path = normalize(decodeURIComponent(new URL(route.request().url()).pathname));
    const file = join(buildDir, path);
    if (!file.startsWith(buildDir) || !existsSync(file)) return route.fulfill({ status: 404, body: 'not found' });
    return route.fulfill({ status: 200, contentType: TYPES[extname(file)] ?? 'application/octet-stream',
      body: readFileSync(file) });
  });
  await context.addInitScript({ path: join(here, 'fake-bridge.js') });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.setDefaultTimeout(10000);
  try {
    await page.goto(`${ORIGIN}/index.html`);
    await fn(new Page(page, errors));
    assert.deepEqual(errors, [], 'errors on the page');
    passed++;
    console.log(`ok - ${name}`);
  } catch (e) {
    failed++;
    failures.push(`${name}: ${String(e?.message ?? e).split('\n')[0]}`);
    console.log(`FAIL - ${name}\n  ${String(e?.stack ?? e).split('\n').join('\n  ')}`);
    // OV_PAGE_SHOTS=DIR keeps a screenshot of each failing test.
    const dir = process.env.OV_PAGE_SHOTS;
    if (dir) await page.screenshot({ path: join(dir, `${passed + failed}.png`) });
  } finally {
    await context.close();
  }
}
await browser.close();
// The failures again at the end, where a shortened log still shows them.
for (const f of failures) console.log(`failed: ${f}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

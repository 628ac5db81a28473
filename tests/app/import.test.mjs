// Real-app import test: the test build of orvanta-parts driven through
// WebKitWebDriver, with the demo library installed and served by the local
// parts API. A demo part is searched, its detail opened, and it is imported
// through the import panel's folder chooser into a fresh KiCad project of a home
// whose KiCad is 9.0; KiCad 9 (kicad-cli) then reads the written symbol
// library, footprint library and 3D model as they were written.
// Run under a display of its own (tests/app/run.sh does `xvfb-run -a`). Ends
// with "N passed, N failed"; exits non-zero on failure.
//
//   OV_APP=/path/to/orvanta-parts node tests/app/import.test.mjs
//
// Screenshots of the import panel are kept in BUILD_DIR/app-test/import-shots/.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import {
  copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import {
  chooserSettings, homeEnv, removeScratch, runCases, shot, startStandIn, typeHeld, until, withoutDesktopSession,
} from './support.mjs';
import { startSession } from './webdriver.mjs';

const app = resolve(process.env.OV_APP ?? 'build-win-test/orvanta-parts');
if (!existsSync(app)) {
  console.log(`no app at ${app} (build it with -DOV_TEST_BUILD=ON)`);
  console.log('0 passed, 1 failed');
  process.exit(1);
}

// The demo library, generated once per build directory (the window test uses the same file).
const buildDir = dirname(app);
const apiRoot = join(buildDir, 'app-test', 'api');
const shots = join(buildDir, 'app-test', 'import-shots');
mkdirSync(apiRoot, { recursive: true });
rmSync(shots, { recursive: true, force: true });
mkdirSync(shots, { recursive: true });
const demoLib = join(apiRoot, 'ov-catalog.sqlite3');
if (!existsSync(demoLib)) {
  execFileSync(join(buildDir, 'ovgen'), ['--out', `${demoLib}.part`, '--parts', '20000', '--seed', '1']);
  renameSync(`${demoLib}.part`, demoLib);
}

// A scratch home with KiCad 9's configuration directory (so KiCad is found)
// and the demo library installed; no letters outside what xkeys.py types.
const scratch = mkdtempSync(join(tmpdir(), 'ov-import-'));
const home = join(scratch, 'home');
const data = join(home, '.local/share/orvanta-parts');
mkdirSync(join(home, '.config/kicad/9.0'), { recursive: true });
mkdirSync(data, { recursive: true });
try {
  linkSync(demoLib, join(data, 'ov-catalog.sqlite3'));
} catch {
  copyFileSync(demoLib, join(data, 'ov-catalog.sqlite3'));
}
writeFileSync(join(data, 'config.json'),
  JSON.stringify({ installed_libraries: ['ov-catalog'], import_field_lcsc: true }, null, 2));

// An empty project directory for the import, and a folder that is no project.
const project = join(scratch, 'demo-board');
const notProject = join(scratch, 'loose-files');
mkdirSync(project);
mkdirSync(notProject);
const proFile = { meta: { filename: 'demo-board.kicad_pro', version: 3 } };
writeFileSync(join(project, 'demo-board.kicad_pro'), `${JSON.stringify(proFile, null, 2)}\n`);

const api = await startStandIn('parts-api/server.py', ['--root', apiRoot]);
const env = withoutDesktopSession({ ...process.env, OV_API_BASE: api.base, ...homeEnv(home), ...chooserSettings(home) });

// The demo part: an NPN transistor in SOT-23 with CAD data, a model and stock,
// found in the library file as a newcomer would find it by its part number.
const sql = `SELECT p.lcsc, p.mfr FROM parts p JOIN categories c ON c.id = p.category_id
  WHERE p.package = 'SOT-23' AND c.subcategory = 'Bipolar Transistors - BJT' AND p.has_cad AND p.has_model
  AND p.stock > 0 AND p.description LIKE 'NPN%' ORDER BY p.lcsc LIMIT 1`;
const [lcsc, mpn] = execFileSync('sqlite3', ['-readonly', '-separator', '\t', demoLib, sql], { encoding: 'utf8' })
  .trim().split('\t');

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
let s;

const present = (css) => s.execute('return !!document.querySelector(arguments[0])', [css]);
const textOf = (css) => s.execute(`return document.querySelector(arguments[0])?.innerText ?? null`, [css]);
const windows = () => execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });

// Opens the import panel's folder chooser and types a folder into it through XTest.
async function chooseFolder(dir) {
  await s.click(await s.find('[data-testid="import-panel"] .picker button'));
  await until('the chooser', () => windows().includes('"Select KiCad Project Directory"'));
  typeHeld(s.appPid(), ['--text', `${dir}/`, 'Return']);
  await until('the chooser to close', () => !windows().includes('"Select KiCad Project Directory"'));
}

// kicad-cli with its settings in the scratch home; [ok, output].
function kicad(...args) {
  const r = spawnSync('kicad-cli', args, { env, encoding: 'utf8', timeout: 120000 });
  return [r.status === 0, `${r.stdout ?? ''}${r.stderr ?? ''}`];
}

test('the demo part is found by its part number and shows its detail, symbol and footprint', async () => {
  assert.ok(lcsc && mpn, 'the demo library has an NPN transistor in SOT-23 with CAD data');
  await until('the main screen', () => present('[data-screen="main"]'), 30000);
  await s.type(await s.find('#search-input'), mpn);
  const row = `.row[data-lcsc="${lcsc}"]`;
  await until('the part\'s row', () => present(row));
  await s.click(await s.find(row));
  await until('the detail', () => s.execute(
    `return document.querySelector('[data-testid="detail"]')?.dataset.loading === 'false'`));
  const tabs = await s.execute(`return [...document.querySelectorAll('.tabs button')]
    .map((b) => b.innerText + (b.disabled ? ':off' : ''))`);
  assert.deepEqual(tabs, ['Details', 'Symbol', 'Footprint', '3D']);
  const detailText = await textOf('[data-testid="detail"]');
  assert.ok(detailText.includes(`C${lcsc}`), detailText);
  // The symbol is named after the part's own number; the footprint after its land pattern.
  const previews = [['Symbol', mpn], ['Footprint', 'SOT-23']];
  for (const [tab, name] of previews) {
    await s.click(await s.find(`.tabs button:nth-child(${tab === 'Symbol' ? 2 : 3})`));
    const shown = await until(`the ${tab} preview`, () => textOf('[data-testid="preview-name"]'));
    assert.ok(shown.includes(name), `${tab}: ${shown}`);
  }
  await s.click(await s.find('.tabs button:nth-child(1)'));
  await until('the import panel', () => present('[data-testid="import-panel"]'));
});

test('the project check refuses a folder without a project; the chosen project is shown', async () => {
  await s.click(await s.find('[data-testid="import-panel"] .switch button:nth-child(2)'));
  await until('the folder button', () => present('[data-testid="import-panel"] .picker button'));
  assert.equal(await s.execute(`return document.querySelector('[data-testid="import-button"]').disabled`), true);
  await s.execute(`document.querySelector('[data-testid="import-panel"]').scrollIntoView()`);
  await shot(s, shots, '01-import-panel-before');
  await chooseFolder(notProject);
  const refused = await until('the project check', () => textOf('[data-testid="import-message"]'));
  assert.equal(refused, `Not a KiCad project \u2014 no .kicad_pro file found in ${notProject}`);
  assert.equal(await present('[data-testid="project-box"]'), false);
  await chooseFolder(project);
  const chosen = await until('the chosen project', () => textOf('[data-testid="project-box"] .dir'));
  assert.equal(chosen, basename(project));
  assert.equal(await present('[data-testid="import-message"]'), false);
});

let symbolName = '';
test('"Add to Project" imports the part and says what it wrote, line by line', async () => {
  await s.click(await s.find('[data-testid="import-button"]'));
  const message = await until('the import message', async () => {
    const busy = await s.execute(`return document.querySelector('[data-testid="import-button"]').disabled`);
    return busy ? null : s.execute(`return document.querySelector('[data-testid="import-message"]')?.textContent`);
  }, 60000);
  await s.execute(`document.querySelector('[data-testid="import-panel"]').scrollIntoView()`);
  await shot(s, shots, '02-import-panel-after');
  const lines = message.split('\n');
  const m = /^Imported C(\d+) \u2014 symbol: orvanta-parts:(.+), footprint: orvanta-parts:SOT-23$/.exec(lines[0]);
  assert.ok(m, message);
  assert.equal(m[1], lcsc);
  symbolName = m[2];
  assert.deepEqual(lines.slice(1), [
    'KiCad must reload the project\'s library tables: close and reopen the project to use orvanta-parts']);
  assert.equal(await s.execute(
    `return document.querySelector('[data-testid="import-message"]').classList.contains('success')`), true);
  // Each line starts at the left edge of the message, as the text's line breaks say.
  const starts = await s.execute(`const el = document.querySelector('[data-testid="import-message"]');
    const text = el.firstChild; const r = document.createRange();
    return [0, text.data.indexOf('\\n') + 1].map((at) => {
      r.setStart(text, at);
      r.setEnd(text, at + 1);
      const rects = r.getClientRects(); // WebKit adds an empty one at the end of the line before
      return Math.round(rects[rects.length - 1].left - el.getBoundingClientRect().left);
    });`);
  assert.deepEqual(starts, [0, 0]);
  // The project became a recent one.
  const config = JSON.parse(readFileSync(join(data, 'config.json'), 'utf8'));
  assert.deepEqual(config.recent_projects, [project]);
});

const libs = join(project, 'libs');
test('KiCad 9 reads the written symbol library and footprint', async () => {
  assert.deepEqual(readdirSync(libs).sort(),
    ['orvanta-parts.3dshapes', 'orvanta-parts.kicad_sym', 'orvanta-parts.pretty']);
  assert.deepEqual(readdirSync(join(libs, 'orvanta-parts.pretty')), ['SOT-23.kicad_mod']);
  const symLib = readFileSync(join(libs, 'orvanta-parts.kicad_sym'), 'utf8');
  assert.ok(symLib.includes(`(symbol "${symbolName}"`), symLib.slice(0, 400));
  assert.ok(symLib.includes('(property "Footprint" "orvanta-parts:SOT-23"'), 'the symbol names its footprint');
  assert.ok(symLib.includes(`(property "LCSC Part Number" "C${lcsc}"`), 'the symbol carries the part number');

  const out = join(scratch, 'kicad-out');
  mkdirSync(join(out, 'sym'), { recursive: true });
  const [symOk, symLog] = kicad('sym', 'export', 'svg', '-o', join(out, 'sym'), join(libs, 'orvanta-parts.kicad_sym'));
  assert.ok(symOk, symLog);
  assert.ok(readdirSync(join(out, 'sym')).some((n) => n.endsWith('.svg')), symLog);

  // The page wrote the footprint for the KiCad it found (9.0), and KiCad 9 reads the library as written.
  const written = readFileSync(join(libs, 'orvanta-parts.pretty', 'SOT-23.kicad_mod'), 'utf8');
  assert.deepEqual(written.split('\n').slice(1, 4),
    ['\t(version 20241229)', '\t(generator "orvanta-ipc-wizard")', '\t(generator_version "9.0")']);
  mkdirSync(join(out, 'fp'), { recursive: true });
  const [fpOk, fpLog] = kicad('fp', 'export', 'svg', '-o', join(out, 'fp'), join(libs, 'orvanta-parts.pretty'));
  assert.ok(fpOk, fpLog);
  assert.deepEqual(readdirSync(join(out, 'fp')).filter((n) => n.endsWith('.svg')), ['SOT-23.svg'], fpLog);
});

test('the footprint\'s 3D model is the part\'s STEP model, and KiCad 9 places it on a board', async () => {
  const footprint = readFileSync(join(libs, 'orvanta-parts.pretty', 'SOT-23.kicad_mod'), 'utf8');
  const model = /\(model "([^"]+)"/.exec(footprint);
  assert.ok(model, 'the footprint has a model');
  assert.equal(model[1], '${KIPRJMOD}/libs/orvanta-parts.3dshapes/SOT-23.step');
  const step = readFileSync(join(libs, 'orvanta-parts.3dshapes', 'SOT-23.step'), 'utf8');
  const served = await s.invoke('get_part_step', { lcsc: Number(lcsc), source: 'jlc' });
  assert.equal(served.ok, true, JSON.stringify(served).slice(0, 200));
  assert.equal(step, served.value);

  // A board in the project with the footprint placed: KiCad resolves the
  // model through ${KIPRJMOD} and adds it to the board's STEP export.
  const placed = footprint
    .split('\n')
    .filter((l) => !/^\t\((version|generator|generator_version) /.test(l))
    .join('\n')
    .replace('(footprint "SOT-23"', '(footprint "orvanta-parts:SOT-23"\n\t(at 100 100)');
  const board = `(kicad_pcb\n\t(version 20241229)\n\t(generator "import-test")\n\t(general\n\t\t(thickness 1.6)\n\t)\n`
    + `\t(paper "A4")\n${placed.trimEnd().split('\n').map((l) => `\t${l}`).join('\n')}\n)\n`;
  const pcb = join(project, 'demo-board.kicad_pcb');
  writeFileSync(pcb, board);
  const [ok, log] = kicad('pcb', 'export', 'step', '-f', '-o', join(scratch, 'board.step'), pcb);
  assert.ok(ok, log);
  assert.match(log, /Adding component/);
  assert.doesNotMatch(log, /Could not add 3D model|File not found/);
});

test('the project\'s library tables point at the written libraries', async () => {
  const cases = [
    ['sym-lib-table', 'sym_lib_table', join(libs, 'orvanta-parts.kicad_sym')],
    ['fp-lib-table', 'fp_lib_table', join(libs, 'orvanta-parts.pretty')],
  ];
  for (const [file, head, target] of cases) {
    const text = readFileSync(join(project, file), 'utf8');
    assert.ok(text.startsWith(`(${head}`), `${file}: ${text}`);
    const entries = [...text.matchAll(/\(lib \(name "([^"]*)"\)\s*\(type "([^"]*)"\)\s*\(uri "([^"]*)"\)/g)];
    assert.deepEqual(entries.map((e) => [e[1], e[2]]), [['orvanta-parts', 'KiCad']], `${file}: ${text}`);
    const uri = entries[0][3];
    assert.ok(uri.startsWith('${KIPRJMOD}/'), uri);
    assert.equal(uri.replace('${KIPRJMOD}', project), target);
    assert.ok(existsSync(target), target);
  }
});

await runCases(tests, {
  setup: async () => {
    s = await startSession({ app, env });
  },
  output: () => s?.driverOutput() ?? '',
  cleanup: async () => {
    if (s) await s.close().catch(() => {});
    removeScratch(scratch);
    api.stop();
  },
});

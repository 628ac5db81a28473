// SPDX-License-Identifier: GPL-3.0-or-later
// Checks that the release carries the notices it owes:
// - THIRD-PARTY-NOTICES.md has an entry "### NAME VERSION" for every production npm dependency of the
//   page (as `npm ls --omit=dev --all` lists them) and for the packages the page's build bundles
//   although they are development dependencies, at the version installed;
// - every licence text it names is in licenses/, and the copies taken from installed packages still
//   equal their source;
// - the built page (web/build) kept the licence comments of the packages it bundles, and the built
//   orvanta-canvas.js begins with the glyph table's notices.
// Run after `npm ci` and `npm run build -w web`. Ends with "N passed, N failed".
//
//   node scripts/check-notices.mjs
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(join(root, 'web', 'package.json'));
const NOTICES = join(root, 'THIRD-PARTY-NOTICES.md');
const GLYPH_NOTICE = join(root, 'orvanta-canvas/src/canvas/kicad/text/NEWSTROKE-LICENSE.txt');
const BUILD = join(root, 'web', 'build');

// Development dependencies whose code ends up in the built page: the component runtime, the two
// packages that runtime imports, and the bundler's module preload helper.
const BUNDLED_DEV = ['svelte', 'esm-env', 'clsx', 'vite'];
// Packages whose code the built page contains, to look for their licence comments in it.
const BUNDLED = ['three', 'occt-import-js', 'svelte', 'esm-env', 'clsx'];
// Licence texts copied from installed files; the copies must stay equal to their source.
const COPIES = {
  'licenses/three.txt': 'node_modules/three/LICENSE',
  'licenses/svelte.txt': 'node_modules/svelte/LICENSE.md',
  'licenses/esm-env.txt': 'node_modules/esm-env/LICENSE',
  'licenses/clsx.txt': 'node_modules/clsx/license',
  'licenses/LGPL-2.1.txt': 'node_modules/occt-import-js/dist/license.occt-import-js.txt',
  'licenses/newstroke.txt': 'orvanta-canvas/src/canvas/kicad/text/NEWSTROKE-LICENSE.txt',
};

let passed = 0;
let failed = 0;
function check(name, ok, why = '') {
  if (ok) {
    passed++;
    console.log(`ok - ${name}`);
  } else {
    failed++;
    console.log(`FAIL - ${name}${why ? `: ${why}` : ''}`);
  }
}

const read = (file) => readFileSync(file, 'utf8');
const notices = existsSync(NOTICES) ? read(NOTICES) : '';
check('THIRD-PARTY-NOTICES.md exists', notices !== '');
const headings = new Set(
  notices
    .split('\n')
    .filter((line) => line.startsWith('### '))
    .map((line) => line.slice(4).trim()),
);

function installedVersion(name) {
  return JSON.parse(read(join(root, 'node_modules', name, 'package.json'))).version;
}

// The production dependency tree, without this repository's own workspace packages.
function productionPackages() {
  const rootPkg = JSON.parse(read(join(root, 'package.json')));
  const own = new Set((rootPkg.workspaces ?? []).map((ws) => JSON.parse(read(join(root, ws, 'package.json'))).name));
  // npm keeps a log of each run (and removes older ones) and its cache under
  // the home directory: this run's go to a folder of its own, removed after.
  const scratch = mkdtempSync(join(tmpdir(), 'notices-npm-'));
  const env = { ...process.env, npm_config_logs_dir: join(scratch, 'logs'), npm_config_cache: join(scratch, 'cache') };
  let out;
  try {
    out = execFileSync('npm', ['ls', '--omit=dev', '--all', '--json'], { cwd: root, encoding: 'utf8', env });
  } catch (e) {
    out = e.stdout; // npm ls exits non-zero on a tree problem but still prints the tree
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
  const found = new Map();
  const walk = (deps) => {
    for (const [name, dep] of Object.entries(deps ?? {})) {
      if (!own.has(name) && dep.version) found.set(`${name} ${dep.version}`, name);
      walk(dep.dependencies);
    }
  };
  walk(JSON.parse(out).dependencies);
  return found;
}

const production = productionPackages();
check('npm ls lists the page\'s production dependencies', production.size > 0);
for (const entry of production.keys()) {
  check(`notice entry "### ${entry}"`, headings.has(entry), 'missing from THIRD-PARTY-NOTICES.md');
}
for (const name of BUNDLED_DEV) {
  const entry = `${name} ${installedVersion(name)}`;
  check(`notice entry "### ${entry}" (bundled into the page)`, headings.has(entry), 'missing from THIRD-PARTY-NOTICES.md');
}

// Every licence file the notices name is there; the copies equal their source.
const named = new Set([...notices.matchAll(/`(licenses\/[^`]+)`/g)].map((m) => m[1]));
for (const file of named) check(`${file} exists`, existsSync(join(root, file)));
for (const [copy, source] of Object.entries(COPIES)) {
  const same = existsSync(join(root, copy)) && read(join(root, copy)) === read(join(root, source));
  check(`${copy} equals ${source}`, same, 'copy it again from the installed file');
}

// The built page.
const built = existsSync(join(BUILD, 'index.html'));
check('the page is built (web/build)', built, 'run npm run build -w web first');
if (built) {
  // orvanta-canvas.js begins with a comment that holds the glyph notices word for word, before any code.
  const script = read(join(BUILD, 'orvanta-canvas.js'));
  const lines = script.split('\n');
  const head = [];
  for (const line of lines) {
    if (!line.startsWith('//')) break;
    head.push(line.replace(/^\/\/ ?/, ''));
  }
  const notice = read(GLYPH_NOTICE).replace(/\s+$/, '');
  check('orvanta-canvas.js begins with the glyph table\'s notices', head.join('\n').includes(notice),
    lines[0].startsWith('//') ? 'its first comment lacks them' : 'it begins with code');

  // Each licence comment in the files of a bundled package's entry directory is in the built page.
  const pageFiles = readdirSync(join(BUILD, '_app', 'immutable'))
    .filter((f) => f.endsWith('.js'))
    .map((f) => read(join(BUILD, '_app', 'immutable', f)));
  for (const name of BUNDLED) {
    const entry = require.resolve(name);
    const dir = dirname(entry);
    const comments = new Set();
    for (const f of readdirSync(dir).filter((f) => f.endsWith('.js'))) {
      for (const m of read(join(dir, f)).matchAll(/\/\*(?:!|[\s*]*@license)[\s\S]*?\*\//g)) comments.add(m[0]);
    }
    for (const comment of comments) {
      const first = comment.split('\n').find((l) => /\w/.test(l.replace('@license', ''))) ?? comment;
      check(`the built page keeps ${name}'s licence comment (${first.replace(/^[\s/*]+/, '').trim()})`,
        pageFiles.some((code) => code.includes(comment)));
    }
  }
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);

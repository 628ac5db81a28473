// Type-checks the .svelte and .ts files of every workspace package that has a
// "check" script (svelte-check) and prints one line "N passed, N failed", one
// count per package.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const root = new URL('..', import.meta.url).pathname;
const pkg = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'));
let passed = 0;
let failed = 0;
for (const ws of pkg.workspaces ?? []) {
  const manifest = join(root, ws, 'package.json');
  if (!existsSync(manifest)) continue;
  const check = JSON.parse(readFileSync(manifest, 'utf8')).scripts?.check;
  if (!check) continue;
  // The script run as "npm run" runs it, with the packages' programs first on
  // PATH, but without npm, which would keep a log of the run in the home
  // directory (and remove older ones there).
  const bin = [join(root, ws, 'node_modules/.bin'), join(root, 'node_modules/.bin')].join(':');
  const r = spawnSync('sh', ['-c', check], { cwd: join(root, ws), stdio: 'inherit',
    env: { ...process.env, PATH: `${bin}:${process.env.PATH}` } });
  if (r.status === 0) passed += 1;
  else failed += 1;
  console.log(`${ws}: svelte-check ${r.status === 0 ? 'clean' : `failed (exit ${r.status ?? r.signal})`}`);
}
if (passed + failed === 0) {
  console.log('no workspace package has a "check" script');
  failed = 1;
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

// Runs Vitest in every workspace package that has tests and prints one line
// "N passed, N failed" for all of them.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';

const root = new URL('..', import.meta.url).pathname;
const pkg = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'));
// The results, and the temporary directory of the tests (their scratch
// folders, tsx's pipes): one folder, removed at the end.
const out = mkdtempSync(join(tmpdir(), 'vitest-'));
const env = { ...process.env, TMPDIR: join(out, 'tmp') };
mkdirSync(env.TMPDIR);
const workers = availableParallelism();
let passed = 0;
let failed = 0;
for (const ws of pkg.workspaces ?? []) {
  const dir = join(root, ws);
  if (!existsSync(join(dir, 'package.json'))) continue;
  const file = join(out, `${ws.replace(/\W/g, '_')}.json`);
  // One worker per core: Vitest's default keeps a core for its main process,
  // which mostly waits, and so runs a single worker on a two-core machine.
  // Vitest itself, not through npx: npm would keep a log of the run in the
  // home directory (and remove older ones there).
  const r = spawnSync(join(root, 'node_modules/.bin/vitest'), ['run', '--reporter=default', '--reporter=json',
    `--outputFile=${file}`, `--maxWorkers=${workers}`, `--minWorkers=${workers}`], { cwd: dir, env, stdio: 'inherit' });
  if (!existsSync(file)) {
    console.log(`${ws}: vitest wrote no result (exit ${r.status})`);
    failed += 1;
    continue;
  }
  const res = JSON.parse(readFileSync(file, 'utf8'));
  passed += res.numPassedTests;
  failed += res.numFailedTests;
  if (r.status !== 0 && res.numFailedTests === 0) failed += 1;
  console.log(`${ws}: ${res.numPassedTests} passed, ${res.numFailedTests} failed`);
}
rmSync(out, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

// Runs Vitest in every workspace package that has tests and prints one line
// "N passed, N failed" for all of them.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';

const root = new URL('..', import.meta.url).pathname;
const pkg = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'));
const out = mkdtempSync(join(tmpdir(), 'vitest-'));
const workers = availableParallelism();
let passed = 0;
let failed = 0;
for (const ws of pkg.workspaces ?? []) {
  const dir = join(root, ws);
  if (!existsSync(join(dir, 'package.json'))) continue;
  const file = join(out, `${ws.replace(/\W/g, '_')}.json`);
  // One worker per core: Vitest's default keeps a core for its main process,
  // which mostly waits, and so runs a single worker on a two-core machine.
  const r = spawnSync('npx', ['vitest', 'run', '--reporter=default', '--reporter=json', `--outputFile=${file}`,
    `--maxWorkers=${workers}`, `--minWorkers=${workers}`], { cwd: dir, stdio: 'inherit' });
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
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, describe, expect, it } from 'vitest';
import { ovfpToKicadMod } from './land-pattern';
import { ndjsonToKicadSym } from './symbol';

const here = dirname(fileURLToPath(import.meta.url));
const tsx = resolve(here, '../../../node_modules/.bin/tsx');
const cli = join(here, 'cli.ts');
const dir = mkdtempSync(join(tmpdir(), 'kicad-cli-test-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const run = (...args: string[]) => spawnSync(tsx, [cli, ...args], { encoding: 'utf8' });
const file = (name: string, text: string): string => {
  const path = join(dir, name);
  writeFileSync(path, text);
  return path;
};

const FOOTPRINT = { name: 'F', pads: [], shapes: [], texts: [] };

// Each case starts Node with the TypeScript loader, which takes a second or more.
describe('kicad-convert', { timeout: 60_000 }, () => {
  it('writes the symbol and footprint texts of the library functions', () => {
    const sym = file('a.ndjson', '["PART","X.1"]\n["PIN","p",0,0,0,0,10,90]');
    const r = run('sym', sym, '--name', 'D', '--footprint', 'lib:F', '--fields', '{"mpn":"M"}');
    expect(r.status).toBe(0);
    expect(r.stdout).toBe(ndjsonToKicadSym(readFileSync(sym, 'utf8'), 'D', 'lib:F', { mpn: 'M' }));

    const out = join(dir, 'f.kicad_mod');
    expect(run('fp', file('f.json', JSON.stringify(FOOTPRINT)), '-o', out).status).toBe(0);
    expect(readFileSync(out, 'utf8')).toBe(ovfpToKicadMod(FOOTPRINT));
  });

  it('builds an import payload into a library folder', () => {
    const out = join(dir, 'payload');
    const r = run('payload', file('p.ndjson', '["PART","A/B.1"]'), file('p.json', JSON.stringify({ ...FOOTPRINT, name: 'F:1' })), '--out-dir', out);
    expect(r.status).toBe(0);
    expect(JSON.parse(r.stdout)).toEqual({ symbolName: 'A_B', footprintName: 'F_1' });
    expect(readFileSync(join(out, 'symbol.kicad_sym'), 'utf8')).toContain('"Footprint" "orvanta-parts:F_1"');
    expect(readdirSync(join(out, 'orvanta-parts.pretty'))).toEqual(['F_1.kicad_mod']);
  });

  it('writes the footprint for --kicad-version, KiCad 10\u2019s format without it', () => {
    const doc = file('k.json', JSON.stringify(FOOTPRINT));
    for (const [args, version, generator] of [
      [[], '20260206', '10.0'],
      [['--kicad-version', '9.0'], '20241229', '9.0'],
      [['--kicad-version', '10.0'], '20260206', '10.0'],
    ] as const) {
      const fp = run('fp', doc, ...args);
      expect(fp.status).toBe(0);
      expect(fp.stdout).toBe(ovfpToKicadMod(FOOTPRINT, args[1]));
      expect(fp.stdout).toContain(`\n\t(version ${version})\n\t(generator "orvanta-ipc-wizard")\n\t(generator_version "${generator}")\n`);
      const out = join(dir, `payload-${version}-${args.length}`);
      expect(run('payload', file('k.ndjson', '["PART","K"]'), doc, ...args, '--out-dir', out).status).toBe(0);
      expect(readFileSync(join(out, 'orvanta-parts.pretty', 'F.kicad_mod'), 'utf8')).toBe(fp.stdout);
    }
    const bad = run('fp', doc, '--kicad-version', 'nine');
    expect(bad.status).toBe(2);
    expect(bad.stderr).toMatch(/^kicad-convert: --kicad-version must be a KiCad version such as 9\.0, got "nine"\nusage:/);
  });

  it.each([
    ['a footprint that fails validation', '{"name":"x","pads":[{}],"shapes":[],"texts":[]}', 'kicad-convert: ovfp: pads[0].number must be a string, got undefined\n'],
    ['footprint text that is not JSON', '{', /^kicad-convert: Could not render footprint: .+\n$/],
  ])('refuses %s with its message and leaves no file', (_name, text, message) => {
    const out = join(dir, 'refused.kicad_mod');
    const r = run('fp', file('bad.json', text), '-o', out);
    expect(r.status).toBe(1);
    if (typeof message === 'string') expect(r.stderr).toBe(message);
    else expect(r.stderr).toMatch(message);
    expect(r.stdout).toBe('');
    expect(existsSync(out)).toBe(false);
    expect(readdirSync(dir).filter((f) => f.endsWith('.tmp'))).toEqual([]);
  });

  it('answers usage errors with exit status 2', () => {
    const r = run('svg', 'x');
    expect(r.status).toBe(2);
    expect(r.stderr).toMatch(/^kicad-convert: unknown command svg\nusage:/);
    expect(run('sym').status).toBe(2);
    expect(run('sym', 'a', '--fields', '[1]').status).toBe(2);
  });
});

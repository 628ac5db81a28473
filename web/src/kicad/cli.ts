// Converts a catalog symbol or footprint file to KiCad text from the command
// line, for tests and for trying conversions by hand:
//
//   tsx src/kicad/cli.ts sym FILE.ndjson [--name NAME] [--footprint LIB:FP] [--fields JSON] [-o OUT]
//   tsx src/kicad/cli.ts fp FILE.ovfp.json [--kicad-version V] [-o OUT]
//   tsx src/kicad/cli.ts payload SYMBOL.ndjson FOOTPRINT.ovfp.json [--name NAME] [--fields JSON] [--kicad-version V] --out-dir DIR
//
// --kicad-version names the KiCad the footprint is written for, as KiCad
// detection names it ("9.0", "10.0"); without it the footprint is written in
// KiCad 10's format.
//
// "payload" builds what the import sends and writes DIR/symbol.kicad_sym and
// DIR/orvanta-parts.pretty/<footprint name>.kicad_mod, then prints the two
// names as JSON. Output files are written whole or not at all.

import { mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { footprintPreviewText, ovfpToKicadMod } from './land-pattern';
import { buildImportPayload, FOOTPRINT_LIBRARY } from './payload';
import { ndjsonToKicadSym, type SymbolFields } from './symbol';

const USAGE = `usage:
  kicad-convert sym FILE [--name NAME] [--footprint LIB:FP] [--fields JSON] [-o OUT]
  kicad-convert fp FILE [--kicad-version V] [-o OUT]
  kicad-convert payload SYMBOL FOOTPRINT [--name NAME] [--fields JSON] [--kicad-version V] --out-dir DIR`;

class UsageError extends Error {}

interface Args {
  positional: string[];
  options: Map<string, string>;
}

const VALUE_OPTIONS = new Set(['--name', '--footprint', '--fields', '-o', '--out-dir', '--kicad-version']);

function parseArgs(argv: string[]): Args {
  const positional: string[] = [];
  const options = new Map<string, string>();
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i]!;
    if (VALUE_OPTIONS.has(arg)) {
      const value = argv[i + 1];
      if (value === undefined) throw new UsageError(`${arg} needs a value`);
      options.set(arg, value);
      i++;
    } else if (arg.startsWith('-') && arg !== '-') {
      throw new UsageError(`unknown option ${arg}`);
    } else {
      positional.push(arg);
    }
  }
  return { positional, options };
}

function readInput(path: string): string {
  return readFileSync(path === '-' ? 0 : path, 'utf8');
}

function parseFields(json: string | undefined): SymbolFields | undefined {
  if (json === undefined) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(json);
  } catch (err) {
    throw new UsageError(`--fields is not JSON: ${(err as Error).message}`);
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new UsageError('--fields must be a JSON object');
  }
  const fields: Record<string, string> = {};
  for (const [key, v] of Object.entries(value)) {
    if (typeof v !== 'string') throw new UsageError(`--fields: ${key} must be a string`);
    fields[key] = v;
  }
  return fields as SymbolFields;
}

/** The --kicad-version value: a version as KiCad detection names it, which begins with a digit. */
function kicadVersionOption(value: string | undefined): string | null {
  if (value === undefined) return null;
  if (!/^\d/.test(value)) throw new UsageError(`--kicad-version must be a KiCad version such as 9.0, got ${JSON.stringify(value)}`);
  return value;
}

/** Writes through a temporary file beside the target, so a failure leaves no partial file. */
function writeWhole(path: string, text: string): void {
  const tmp = join(dirname(path), `.${process.pid}.${Date.now()}.tmp`);
  try {
    writeFileSync(tmp, text);
    renameSync(tmp, path);
  } catch (err) {
    rmSync(tmp, { force: true });
    throw err;
  }
}

function emit(text: string, out: string | undefined): void {
  if (out === undefined || out === '-') process.stdout.write(text);
  else writeWhole(out, text);
}

function main(argv: string[]): number {
  const [command, ...rest] = argv;
  const { positional, options } = parseArgs(rest);
  switch (command) {
    case 'sym': {
      if (positional.length !== 1) throw new UsageError('sym takes one input file');
      const fields = parseFields(options.get('--fields'));
      const text = ndjsonToKicadSym(
        readInput(positional[0]!),
        options.get('--name') ?? 'SYM',
        options.get('--footprint') ?? '',
        fields,
      );
      emit(text, options.get('-o'));
      return 0;
    }
    case 'fp': {
      if (positional.length !== 1) throw new UsageError('fp takes one input file');
      const kicadVersion = kicadVersionOption(options.get('--kicad-version'));
      const source = readInput(positional[0]!);
      let doc: unknown;
      try {
        doc = JSON.parse(source);
      } catch {
        // Same wording as the preview gives for unreadable JSON.
        throw new Error(footprintPreviewText(source).error ?? 'unreadable footprint');
      }
      emit(ovfpToKicadMod(doc, kicadVersion), options.get('-o'));
      return 0;
    }
    case 'payload': {
      if (positional.length !== 2) throw new UsageError('payload takes a symbol file and a footprint file');
      const outDir = options.get('--out-dir');
      if (outDir === undefined) throw new UsageError('payload needs --out-dir');
      const fields = parseFields(options.get('--fields'));
      const kicadVersion = kicadVersionOption(options.get('--kicad-version'));
      const payload = buildImportPayload(
        readInput(positional[0]!),
        readInput(positional[1]!),
        options.get('--name') ?? 'SYM',
        fields,
        kicadVersion,
      );
      const pretty = join(outDir, `${FOOTPRINT_LIBRARY}.pretty`);
      mkdirSync(pretty, { recursive: true });
      writeWhole(join(outDir, 'symbol.kicad_sym'), payload.symbolText);
      writeWhole(join(pretty, `${payload.footprintName}.kicad_mod`), payload.footprintText);
      process.stdout.write(
        JSON.stringify({ symbolName: payload.symbolName, footprintName: payload.footprintName }) + '\n',
      );
      return 0;
    }
    default:
      throw new UsageError(command === undefined ? 'missing command' : `unknown command ${command}`);
  }
}

try {
  process.exitCode = main(process.argv.slice(2));
} catch (err) {
  if (err instanceof UsageError) {
    process.stderr.write(`kicad-convert: ${err.message}\n${USAGE}\n`);
    process.exitCode = 2;
  } else {
    process.stderr.write(`kicad-convert: ${err instanceof Error ? err.message : String(err)}\n`);
    process.exitCode = 1;
  }
}

#!/usr/bin/env node
// Builds src/canvas/kicad/text/newstroke-glyphs.ts from KiCad's common/newstroke_font.cpp.
//
//   node tools/gen-newstroke-glyphs.mjs path/to/newstroke_font.cpp        write the table module
//   node tools/gen-newstroke-glyphs.mjs --check path/to/newstroke_font.cpp print the counts only
//
// The font source is one C array of string literals, one glyph per code point from U+0020 on.
// We keep the first 19968 entries (U+0020 .. U+4E1F). A glyph text used by three or more entries
// becomes a shared glyph (in order of first use); its entries hold the index of that shared glyph
// instead of the text. With KiCad 6.0.11's font this gives 49 shared glyphs, 2630 encoded entries
// and 17338 shared references.
import { readFileSync, writeFileSync, renameSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const ENTRY_COUNT = 19968;
const SHARE_MIN_USES = 3;

/** Decode the body of one C string literal (the text between the quotes). */
function unescapeC(body, line) {
    let out = "";
    for (let i = 0; i < body.length; i++) {
        const c = body[i];
        if (c !== "\\") {
            out += c;
            continue;
        }
        const n = body[++i];
        if (n === "\\" || n === '"' || n === "'" || n === "?") out += n;
        else if (n === "n") out += "\n";
        else if (n === "t") out += "\t";
        else throw new Error(`line ${line}: unsupported escape \\${n}`);
    }
    return out;
}

/** The string literals of the first brace-enclosed array initialiser, in order. */
export function parseFontSource(src) {
    const start = src.indexOf("newstroke_font[]");
    if (start < 0) throw new Error("no newstroke_font[] array in the source");
    const open = src.indexOf("{", start);
    const entries = [];
    let line = src.slice(0, open).split("\n").length;
    let i = open + 1;
    for (;;) {
        if (i >= src.length) throw new Error("unterminated array initialiser");
        const c = src[i];
        if (c === "\n") {
            line++;
            i++;
        } else if (c === "}") {
            break;
        } else if (c === "/" && src[i + 1] === "*") {
            const end = src.indexOf("*/", i + 2);
            if (end < 0) throw new Error(`line ${line}: unterminated comment`);
            line += src.slice(i, end).split("\n").length - 1;
            i = end + 2;
        } else if (c === "/" && src[i + 1] === "/") {
            i = src.indexOf("\n", i);
        } else if (c === '"') {
            let j = i + 1;
            let text = "";
            // adjacent literals ("a" "b") join into one entry
            for (;;) {
                let k = j;
                while (src[k] !== '"') {
                    if (src[k] === "\\") k++;
                    if (src[k] === "\n" || k >= src.length) throw new Error(`line ${line}: unterminated string`);
                    k++;
                }
                text += unescapeC(src.slice(j, k), line);
                let m = k + 1;
                while (src[m] === " " || src[m] === "\t") m++;
                if (src[m] === '"') j = m + 1;
                else {
                    i = m;
                    break;
                }
            }
            entries.push(text);
        } else if (c === "," || c === " " || c === "\t" || c === "\r") {
            i++;
        } else {
            throw new Error(`line ${line}: unexpected character ${JSON.stringify(c)} in the array`);
        }
    }
    return entries;
}

export function buildTable(entries) {
    if (entries.length < ENTRY_COUNT) throw new Error(`only ${entries.length} entries, need ${ENTRY_COUNT}`);
    const used = entries.slice(0, ENTRY_COUNT);
    for (const [i, e] of used.entries()) {
        if (e.length < 2 || e.length % 2 !== 0) throw new Error(`entry ${i} has odd length`);
        for (const ch of e) {
            const v = ch.charCodeAt(0);
            if (v < 32 || v > 126) throw new Error(`entry ${i} has a character outside the encoding`);
        }
    }
    const uses = new Map();
    for (const e of used) uses.set(e, (uses.get(e) ?? 0) + 1);
    const shared = [];
    const sharedIndex = new Map();
    for (const e of used) {
        if (uses.get(e) >= SHARE_MIN_USES && !sharedIndex.has(e)) {
            sharedIndex.set(e, shared.length);
            shared.push(e);
        }
    }
    const data = used.map((e) => (sharedIndex.has(e) ? sharedIndex.get(e) : e));
    const encoded = data.filter((d) => typeof d === "string").length;
    return { shared, data, counts: { shared: shared.length, encoded, refs: data.length - encoded, entries: data.length } };
}

// Each table is written as JSON text that JSON.parse reads at load: the page
// loads the preview script at start-up, and a script engine reads one string
// and parses JSON far faster than it parses and runs an array literal of
// twenty thousand elements.
function render({ shared, data }) {
    const lit = (s) => JSON.stringify(s);
    const json = (values) => `JSON.parse(${lit(JSON.stringify(values))})`;
    const lines = [];
    lines.push("// Generated by tools/gen-newstroke-glyphs.mjs from KiCad's common/newstroke_font.cpp; do not edit.");
    lines.push("// Glyph data: KiCad newstroke font, GPL-2.0-or-later; CJK glyphs MIT and SIL OFL 1.1.");
    lines.push("// See NEWSTROKE-LICENSE.txt beside this file.");
    lines.push("");
    lines.push("/** Encoded glyphs that several characters share. */");
    lines.push(`export const shared_glyphs: readonly string[] = ${json(shared)};`);
    lines.push("");
    lines.push("/** One entry per character from U+0020: an encoded glyph or an index into shared_glyphs. */");
    lines.push(`export const glyph_data: (string | number | undefined)[] = ${json(data)};`);
    lines.push("");
    return lines.join("\n");
}

const args = process.argv.slice(2);
const check = args[0] === "--check";
const file = check ? args[1] : args[0];
if (!file) {
    console.error("usage: gen-newstroke-glyphs.mjs [--check] newstroke_font.cpp");
    process.exit(2);
}
try {
    const table = buildTable(parseFontSource(readFileSync(file, "utf8")));
    const c = table.counts;
    console.log(`${c.shared} shared strings`);
    console.log(`${c.encoded} encoded entries`);
    console.log(`${c.refs} shared references`);
    console.log(`${c.entries} entries`);
    if (!check) {
        const here = dirname(fileURLToPath(import.meta.url));
        const out = join(here, "..", "src", "canvas", "kicad", "text", "newstroke-glyphs.ts");
        writeFileSync(out + ".tmp", render(table));
        renameSync(out + ".tmp", out);
        console.log(`wrote ${out}`);
    }
} catch (e) {
    console.error(`gen-newstroke-glyphs: ${e.message}`);
    process.exit(1);
}

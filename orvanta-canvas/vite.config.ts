import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';

const SCRIPT = 'orvanta-canvas.js';

const NOTICE = fileURLToPath(new URL('./src/canvas/kicad/text/NEWSTROKE-LICENSE.txt', import.meta.url));

/**
 * The head of the finished script, after minification, which would drop it (the map moves down
 * as many lines):
 * - the notices of the newstroke glyph table that the script carries, word for word as line
 *   comments, so that every copy of the script carries them;
 * - V8's compile hint: V8 then compiles every function while the script loads (off the main thread
 *   for a streamed script) instead of each one on its first call, so the first preview of a page
 *   does not pay for compiling the reader, the painters and the renderer. Other engines read a
 *   comment. It still comes before any code.
 */
function scriptHead(): Plugin {
  const HINT = '//# allFunctionsCalledOnLoad\n';
  return {
    name: 'orvanta-script-head',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const chunk = bundle[SCRIPT];
      if (chunk?.type !== 'chunk') return;
      const notice = readFileSync(NOTICE, 'utf8').replace(/\s+$/, '').split('\n');
      const lines = [
        `${SCRIPT}: the part preview of Orvanta Parts (GPL-3.0-or-later). It contains the glyph table of`,
        "KiCad's newstroke stroke font; the glyph table's notices follow.",
        '',
        ...notice,
      ];
      const head = lines.map((line) => (line ? `// ${line}` : '//')).join('\n') + '\n' + HINT;
      chunk.code = head + chunk.code;
      const map = bundle[`${SCRIPT}.map`];
      if (map?.type === 'asset' && typeof map.source === 'string') {
        const json = JSON.parse(map.source) as { mappings: string };
        json.mappings = ';'.repeat(lines.length + 1) + json.mappings;
        map.source = JSON.stringify(json);
      }
    },
  };
}

// The part preview script: one classic script, "orvanta-canvas.js", whose only effect at load is to
// register <ov-part-preview>. The page's build takes it (and its source map) from dist/.
export default defineConfig({
  plugins: [scriptHead()],
  // ASCII only, so that the messages read right whatever the page's encoding; licence comments
  // of what the script bundles stay, at its end
  esbuild: { charset: 'ascii', legalComments: 'eof' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: true,
    target: 'es2022',
    lib: {
      entry: 'src/preview/index.ts',
      formats: ['iife'],
      name: 'OrvantaCanvas',
      fileName: () => SCRIPT,
    },
  },
});

import { defineConfig, type Plugin } from 'vite';

const SCRIPT = 'orvanta-canvas.js';

/**
 * Puts V8's compile hint at the head of the finished script: V8 then compiles every function while the
 * script loads (off the main thread for a streamed script) instead of each one on its first call, so
 * the first preview of a page does not pay for compiling the reader, the painters and the renderer.
 * Other engines read a comment. After minification, which would drop it; the map moves down a line.
 */
function compileHint(): Plugin {
  const HINT = '//# allFunctionsCalledOnLoad\n';
  return {
    name: 'orvanta-compile-hint',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const chunk = bundle[SCRIPT];
      if (chunk?.type !== 'chunk') return;
      chunk.code = HINT + chunk.code;
      const map = bundle[`${SCRIPT}.map`];
      if (map?.type === 'asset' && typeof map.source === 'string') {
        const json = JSON.parse(map.source) as { mappings: string };
        json.mappings = ';' + json.mappings;
        map.source = JSON.stringify(json);
      }
    },
  };
}

// The part preview script: one classic script, "orvanta-canvas.js", whose only effect at load is to
// register <ov-part-preview>. The page's build takes it (and its source map) from dist/.
export default defineConfig({
  plugins: [compileHint()],
  // ASCII only, so that the messages read right whatever the page's encoding
  esbuild: { charset: 'ascii' },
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

import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig, type Plugin } from 'vite';

const publicDir = fileURLToPath(new URL('./public', import.meta.url));
const canvasDist = fileURLToPath(new URL('../orvanta-canvas/dist', import.meta.url));
const PREVIEW = 'orvanta-canvas.js';

// The part preview script is a separate classic script, "/orvanta-canvas.js",
// loaded with `defer`. It is taken into the build once it exists, from
// public/ or from the preview package's own build output
// (orvanta-canvas/dist); until then the page does without it.
// Deferred scripts and module scripts run in the order the document names
// them, once it is parsed: the tag goes after the page's module, so that the
// start-up sends its first command before the preview script is compiled and
// run (nothing on the way to the main screen needs the preview element, and
// one the page creates earlier comes alive when the definition arrives).
function previewScript(): Plugin {
  const fromPublic = () => existsSync(`${publicDir}/${PREVIEW}`);
  const fromCanvas = () => !fromPublic() && existsSync(`${canvasDist}/${PREVIEW}`);
  return {
    name: 'orvanta-preview-script',
    transformIndexHtml: {
      // After the page's module script has been put into the head.
      order: 'post',
      handler(html) {
        const tag = fromPublic() || fromCanvas() ? `<script src="/${PREVIEW}" defer></script>` : '';
        if (!tag) return html;
        // The page's module is the last module script (the development
        // server names its own client before it).
        const module = [...html.matchAll(/<script type="module"[^>]*><\/script>\n?/g)].at(-1);
        if (!module || module.index === undefined) return html.replace('</head>', `  ${tag}\n  </head>`);
        const at = module.index + module[0].length;
        return `${html.slice(0, at)}    ${tag}\n${html.slice(at)}`;
      },
    },
    generateBundle() {
      if (!fromCanvas()) return;
      for (const name of [PREVIEW, `${PREVIEW}.map`]) {
        const file = `${canvasDist}/${name}`;
        if (existsSync(file)) this.emitFile({ type: 'asset', fileName: name, source: readFileSync(file) });
      }
    },
  };
}

export default defineConfig({
  plugins: [svelte(), previewScript()],
  publicDir,
  base: '/',
  // The licence comments of what the page bundles (three.js's among them) stay in the built
  // files, gathered at the end of each chunk.
  esbuild: { legalComments: 'eof' },
  build: {
    outDir: 'build',
    emptyOutDir: true,
    assetsDir: '_app/immutable',
    target: 'es2022',
    // The build is compiled into the program; no source maps of the page.
    sourcemap: false,
  },
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
  },
});

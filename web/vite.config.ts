import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig, type Plugin } from 'vite';

const publicDir = fileURLToPath(new URL('./public', import.meta.url));

// The part preview script is a separate classic script, "/orvanta-canvas.js",
// loaded with `defer` before the page's modules. It is taken into the build
// only once it exists (copied from public/); until then the page does without.
function previewScript(): Plugin {
  return {
    name: 'orvanta-preview-script',
    transformIndexHtml(html) {
      const tag = existsSync(`${publicDir}/orvanta-canvas.js`)
        ? '<script src="/orvanta-canvas.js" defer></script>'
        : '';
      return html.replace('<!--orvanta-canvas-->', tag);
    },
  };
}

export default defineConfig({
  plugins: [svelte(), previewScript()],
  publicDir,
  base: '/',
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

import { defineConfig } from 'vite';

// The part preview script: one classic script, "orvanta-canvas.js", whose only effect at load is to
// register <ov-part-preview>. The page's build takes it (and its source map) from dist/.
export default defineConfig({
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
      fileName: () => 'orvanta-canvas.js',
    },
  },
});

// The page document as the development server answers it: the page's own
// module comes before the preview script, as in the built document, so that
// start-up does not wait for the preview script there either.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';
import { expect, test } from 'vitest';

const root = fileURLToPath(new URL('..', import.meta.url));

test('the development server names the page module before the preview script', async () => {
  const server = await createServer({
    root,
    configFile: `${root}/vite.config.ts`,
    logLevel: 'silent',
    server: { middlewareMode: true, hmr: false },
    optimizeDeps: { noDiscovery: true },
  });
  try {
    const html = await server.transformIndexHtml('/index.html', readFileSync(`${root}/index.html`, 'utf8'));
    const scripts = [...html.matchAll(/<script\b[^>]*\bsrc="([^"]+)"[^>]*>/g)].map((m) => m[1]);
    expect(scripts).toEqual(['/@vite/client', '/src/main.ts', '/orvanta-canvas.js']);
  } finally {
    await server.close();
  }
});

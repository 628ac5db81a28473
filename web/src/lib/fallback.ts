// The last-resort error document, shown when not even the error page can be
// rendered: status in large light type beside the message, a thin rule
// between them, centred; light or dark after the system's preference.

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

export function fallbackDocument(status: number, message: string): string {
  const m = escapeHtml(message);
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8" />
<title>${m}</title>
<style>
body {
  --bg: white; --fg: #222; --divider: #ccc;
  background: var(--bg); color: var(--fg);
  font-family: system-ui, -apple-system, 'Segoe UI', Roboto, Ubuntu, Cantarell, 'Noto Sans', sans-serif;
  display: flex; align-items: center; justify-content: center;
  height: 100vh; margin: 0;
}
.error { display: flex; align-items: center; max-width: 32rem; margin: 0 1rem; }
.status { font-weight: 200; font-size: 3rem; line-height: 1; position: relative; top: -0.05rem; }
.message { border-left: 1px solid var(--divider); padding: 0 0 0 1rem; margin: 0 0 0 1rem; min-height: 2.5rem; display: flex; align-items: center; }
.message h1 { font-weight: 400; font-size: 1em; margin: 0; }
@media (prefers-color-scheme: dark) { body { --bg: #222; --fg: #ddd; --divider: #666; } }
</style>
</head>
<body>
<div class="error"><span class="status">${status}</span><div class="message"><h1>${m}</h1></div></div>
</body>
</html>`;
}

/** Replaces the whole document with the fallback error document. */
export function showFallback(status: number, message: string): void {
  document.open();
  document.write(fallbackDocument(status, message));
  document.close();
}

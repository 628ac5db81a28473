// SPDX-License-Identifier: GPL-3.0-or-later
// A home of the page tests' own for headless Chromium. Even with the fresh
// profile Playwright gives it, Chromium keeps its crash reports' settings
// under the configuration directory and GLib its dconf file under the runtime
// (or else the cache) directory, and a session bus it finds leads it to the
// desktop's keychain: here all of them are a scratch folder's, and no display,
// bus or runtime directory of the caller's is handed on. Playwright's own
// profile and artifacts go to the same folder (it takes the temporary
// directory of this process).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function browserHome() {
  const home = mkdtempSync(join(tmpdir(), 'ov-page-browser-'));
  process.env.TMPDIR = home;
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'), XDG_DATA_HOME: join(home, '.local/share'), TMPDIR: home };
  for (const v of ['DBUS_SESSION_BUS_ADDRESS', 'DISPLAY', 'WAYLAND_DISPLAY', 'XDG_RUNTIME_DIR']) delete env[v];
  // Removed with what is in it; a link in it is removed, never followed.
  const remove = () => rmSync(home, { recursive: true, force: true });
  return { env, remove };
}

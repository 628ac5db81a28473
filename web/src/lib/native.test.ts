import { afterEach, describe, expect, it } from 'vitest';
import { invoke, onDownloadProgress, openDialog } from './native';

// A stand-in for the bridge the window layer puts on `window.__OV__`.
function fakeBridge() {
  const calls: { kind: string; args: unknown }[] = [];
  const handlers: ((e: { event: string; id: number; payload: unknown }) => void)[] = [];
  (globalThis as { window?: unknown }).window = {
    __OV__: {
      invoke: (cmd: string, args: unknown) => {
        calls.push({ kind: cmd, args });
        return cmd === 'fails' ? Promise.reject('plain text') : Promise.resolve(null);
      },
      event: {
        listen: (event: string, handler: (e: { event: string; id: number; payload: unknown }) => void) => {
          calls.push({ kind: 'listen', args: event });
          handlers.push(handler);
          return Promise.resolve(() => calls.push({ kind: 'unlisten', args: event }));
        },
      },
      dialog: {
        open: (options: unknown) => {
          calls.push({ kind: 'dialog', args: options });
          return Promise.resolve(null);
        },
      },
    },
  };
  return { calls, handlers };
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe('the command layer over the bridge', () => {
  it('the folder chooser freezes the options object it is given and hands that object on', async () => {
    const { calls } = fakeBridge();
    const options = { directory: true, multiple: false, title: 'Select KiCad Project Directory' };
    expect(await openDialog(options)).toBeNull();
    expect(Object.isFrozen(options)).toBe(true);
    expect(calls).toEqual([{ kind: 'dialog', args: options }]);
    expect(calls[0]?.args).toBe(options);
  });

  it('download progress hands the payload to the callback and resolves to the unsubscribe function', async () => {
    const { calls, handlers } = fakeBridge();
    const seen: unknown[] = [];
    const off = await onDownloadProgress((p) => seen.push(p));
    handlers[0]!({ event: 'download-progress', id: 1, payload: { key: 'k', downloaded: 1, total: 2 } });
    off();
    expect(seen).toEqual([{ key: 'k', downloaded: 1, total: 2 }]);
    expect(calls.map((c) => c.kind)).toEqual(['listen', 'unlisten']);
  });

  it('rejections carry the plain text; without a bridge every call rejects', async () => {
    fakeBridge();
    await expect(invoke('fails')).rejects.toBe('plain text');
    delete (globalThis as { window?: unknown }).window;
    (globalThis as { window?: unknown }).window = {};
    await expect(invoke('get_app_config')).rejects.toBe('the native command channel is not available');
    await expect(openDialog({ directory: true })).rejects.toBe('the native command channel is not available');
  });
});

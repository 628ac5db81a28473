// The page's one road to the native side: the command channel, the event
// facility and the folder chooser that the window layer's bridge script puts
// on `window.__OV__` before any page script runs.

export interface NativeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type Unlisten = () => void;

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

interface Bridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  event: {
    listen<T>(event: string, handler: (e: NativeEvent<T>) => void): Promise<Unlisten>;
  };
  dialog: {
    open(options: OpenDialogOptions): Promise<string | string[] | null>;
  };
  channel(onmessage: (message: unknown) => void): Channel;
}

/** A handler the native side sends messages to, in order, while the call it is passed to runs. */
export interface Channel {
  readonly id: number;
  toJSON(): string;
  close(): void;
}

declare global {
  interface Window {
    __OV__?: Bridge;
  }
}

function bridge(): Bridge {
  const b = window.__OV__;
  // Outside the app window (a plain browser) there is no native side.
  if (!b) throw 'the native command channel is not available';
  return b;
}

/** Sends one command with its named arguments; rejects with the error text. */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Subscribes to a native event, from any target; resolves to the unsubscribe function. */
export function listen<T>(event: string, handler: (e: NativeEvent<T>) => void): Promise<Unlisten> {
  try {
    return bridge().event.listen<T>(event, handler);
  } catch (e) {
    return Promise.reject(e);
  }
}

export interface DownloadProgress {
  key: string;
  phase: string;
  downloaded: number;
  total: number;
}

/** Calls `callback` with the payload of every "download-progress" event. */
export function onDownloadProgress(callback: (p: DownloadProgress) => void): Promise<Unlisten> {
  return listen<DownloadProgress>('download-progress', (e) => callback(e.payload));
}

/** Opens the native file or folder chooser with `options`, which it freezes; null when the user cancels. */
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  try {
    return bridge().dialog.open(Object.freeze(options));
  } catch (e) {
    return Promise.reject(e);
  }
}

/** A channel to pass as a command argument; `onmessage` receives its messages in order. */
export function channel<T>(onmessage: (message: T) => void): Channel {
  return bridge().channel(onmessage as (message: unknown) => void);
}

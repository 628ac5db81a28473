// An in-memory ring buffer of log calls, recording only while someone holds a capture.

export const LOG_BUFFER_CAPACITY = 2048;
const MAX_ARG_CHARS = 500;

export type LogLevelName = 'debug' | 'info' | 'warn' | 'error';

interface Entry {
  t: number;
  channel: string;
  level: LogLevelName;
  args: unknown[];
}

export interface LogSnapshotEntry {
  t: number;
  channel: string;
  level: LogLevelName;
  message: string;
}

const entries: (Entry | undefined)[] = new Array(LOG_BUFFER_CAPACITY);
let head = 0;
let count = 0;
let captures = 0;

export function recordLog(channel: string, level: LogLevelName, args: unknown[]): void {
  if (captures === 0) return;
  entries[head] = { t: Date.now(), channel, level, args };
  head = (head + 1) % LOG_BUFFER_CAPACITY;
  if (count < LOG_BUFFER_CAPACITY) count++;
}

/** Turns capture on until the returned function is called (a second call counts once). */
export function acquireLogCapture(): () => void {
  captures++;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    captures--;
  };
}

export function isLogCaptureEnabled(): boolean {
  return captures > 0;
}

export function clearLogBuffer(): void {
  entries.fill(undefined);
  head = 0;
  count = 0;
}

export function snapshotLog(): LogSnapshotEntry[] {
  return snapshotLogTail(count);
}

export function snapshotLogTail(n: number): LogSnapshotEntry[] {
  n = Math.max(0, Math.min(n, count));
  const out: LogSnapshotEntry[] = [];
  const start = (head - n + 2 * LOG_BUFFER_CAPACITY) % LOG_BUFFER_CAPACITY;
  for (let i = 0; i < n; i++) {
    const e = entries[(start + i) % LOG_BUFFER_CAPACITY]!;
    out.push({ t: e.t, channel: e.channel, level: e.level, message: formatLogArgs(e.args) });
  }
  return out;
}

function plain(v: unknown): string {
  try {
    return String(v);
  } catch {
    return '[unprintable]';
  }
}

function formatOne(v: unknown): string {
  if (typeof v === 'string') return v;
  if (v instanceof Error) return `${v.name}: ${v.message}` + (v.stack ? `\n${v.stack}` : '');
  if (typeof v === 'object' && v !== null) {
    // the objects from the top down to the one being written: only these make a cycle
    const ancestors: object[] = [];
    const json = JSON.stringify(v, function (this: object, _k, value: unknown) {
      if (typeof value === 'bigint') return value.toString();
      if (typeof value === 'object' && value !== null) {
        while (ancestors.length && ancestors[ancestors.length - 1] !== this) ancestors.pop();
        if (ancestors.includes(value)) return '[circular]';
        ancestors.push(value);
      }
      return value;
    });
    return json === undefined ? plain(v) : json;
  }
  return plain(v);
}

export function formatLogArgs(args: unknown[]): string {
  return args
    .map((a) => {
      let s: string;
      try {
        s = formatOne(a);
      } catch {
        s = plain(a);
      }
      return s.length > MAX_ARG_CHARS ? s.slice(0, MAX_ARG_CHARS) + '…' : s;
    })
    .join(' ');
}

// The page's uncaught errors and unhandled promise rejections go into the
// program's log through "frontend_log", so that failures inside the web view
// land in the same log file as the native side's events.

import { frontendLog } from './commands';

let installed = false;

function send(message: string): void {
  // Never awaited; a failing log call must not raise a further error.
  try {
    frontendLog('error', message).catch(() => {});
  } catch {
    // Nothing to do.
  }
}

function stackOf(value: unknown): string {
  if (value instanceof Error && typeof value.stack === 'string') return value.stack;
  return '';
}

export function errorText(e: ErrorEvent): string {
  const location = e.filename ? ` (${e.filename}:${e.lineno}:${e.colno})` : '';
  const stack = stackOf(e.error);
  return `uncaught error: ${e.message}${location}${stack ? `\n${stack}` : ''}`;
}

export function rejectionText(reason: unknown): string {
  const text = reason instanceof Error ? `${reason.message}\n${stackOf(reason)}` : String(reason);
  return `unhandled promise rejection: ${text}`;
}

export function installErrorForwarding(): void {
  if (installed || typeof window === 'undefined') return;
  installed = true;
  window.addEventListener('error', (e) => send(errorText(e)));
  window.addEventListener('unhandledrejection', (e) => send(rejectionText(e.reason)));
}

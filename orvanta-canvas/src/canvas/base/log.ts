// Named loggers writing to the script console, each call also offered to the ring buffer.

import { recordLog } from './log-buffer';

export enum LogLevel {
  ERROR = 0,
  INFO = 1,
  DEBUG = 2,
}

const STYLE = 'color: ButtonText';

export class Logger {
  constructor(
    public name: string,
    public level: LogLevel = LogLevel.INFO,
  ) {}

  #write(method: 'debug' | 'info' | 'warn' | 'error', args: unknown[]): void {
    try {
      console[method](`%c${this.name}:%c`, STYLE, '', ...args);
    } catch {
      // logging never fails the caller
    }
  }

  debug(...args: unknown[]): void {
    recordLog(this.name, 'debug', args);
    if (this.level >= LogLevel.DEBUG) this.#write('debug', args);
  }

  info(...args: unknown[]): void {
    recordLog(this.name, 'info', args);
    if (this.level >= LogLevel.INFO) this.#write('info', args);
  }

  warn(...args: unknown[]): void {
    recordLog(this.name, 'warn', args);
    this.#write('warn', args);
  }

  error(...args: unknown[]): void {
    recordLog(this.name, 'error', args);
    this.#write('error', args);
  }
}

export const default_logger = new Logger('canvas');

export function debug(...args: unknown[]): void {
  default_logger.debug(...args);
}

export function info(...args: unknown[]): void {
  default_logger.info(...args);
}

export function warn(...args: unknown[]): void {
  default_logger.warn(...args);
}

export function error(...args: unknown[]): void {
  default_logger.error(...args);
}

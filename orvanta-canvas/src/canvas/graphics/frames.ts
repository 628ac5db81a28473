/// <reference lib="dom" />
// Coalesces redraw requests: however many arrive, the frame callback runs at most once per animation frame.

type FrameFn = (cb: () => void) => unknown;

const default_request: FrameFn = (cb) =>
  typeof globalThis.requestAnimationFrame === 'function' ? globalThis.requestAnimationFrame(() => cb())
    : setTimeout(cb, 16);

export class FrameScheduler {
  #pending = false;
  #waiters: (() => void)[] = [];

  constructor(
    private draw: () => void,
    private request: FrameFn = default_request,
  ) {}

  /** Asks for a frame; requests made before the frame runs share it. */
  request_frame(): void {
    if (this.#pending) return;
    this.#pending = true;
    this.request(() => {
      this.#pending = false;
      const waiters = this.#waiters;
      this.#waiters = [];
      try {
        this.draw();
      } finally {
        for (const w of waiters) w();
      }
    });
  }

  /** Resolves after the next frame has been drawn (requesting one). */
  next_frame(): Promise<void> {
    return new Promise((resolve) => {
      this.#waiters.push(resolve);
      this.request_frame();
    });
  }
}

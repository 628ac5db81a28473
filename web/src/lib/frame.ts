// Waiting for the window to show what was just put into the document.

/** Longest wait for a frame: a window that draws none (hidden, minimised) is not waited on longer. */
export const FRAME_WAIT_MS = 100;

/**
 * Resolves once the next frame has been drawn: the animation-frame callback
 * runs just before the frame's layout and paint, and the task queued from it
 * runs after them. A hidden document draws no frames, so it resolves at once;
 * a window that stops drawing meanwhile still resolves after FRAME_WAIT_MS.
 */
export function afterNextFrame(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function' || document.visibilityState === 'hidden') {
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    const guard = setTimeout(resolve, FRAME_WAIT_MS);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(guard);
        resolve();
      }, 0),
    );
  });
}

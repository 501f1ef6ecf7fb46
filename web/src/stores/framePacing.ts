// The pacing of the task list's redraws: changes wait for the next frame, and while they keep
// coming the frames are spaced by what the last one cost.

// A frame's change costs its render, which grows with the list: the next one waits three times
// as long as the last took, so that a page drawing a list of thousands still answers between.
const REST_PER_COST = 3;
// And a frame's change is painted: while events keep coming (a batch ending), the list is drawn
// at most every 50 ms, so that painting (the processor's, where the window has no graphics
// hardware) does not take the time the transfers need. A change after a quiet spell is drawn
// in the next frame.
const MIN_REDRAW_MS = 50;

export interface FramePacer {
  /** Asks for a frame; one already asked for serves. */
  ask(): void;
  /** Drops the frame asked for and the rest: the page's start state. */
  reset(): void;
}

/** Draws with `draw` in a frame when `due` says something waits, the frames paced by their cost. */
export function framePacer(due: () => boolean, draw: () => void): FramePacer {
  let frame: number | null = null;
  let restUntil = 0;
  function onFrame() {
    frame = null;
    if (!due()) return;
    const start = performance.now();
    if (start < restUntil) {
      frame = requestAnimationFrame(onFrame);
      return;
    }
    draw();
    // Queued after the render the change asked for, so it runs once that is done.
    queueMicrotask(() => {
      const end = performance.now();
      restUntil = Math.max(end + REST_PER_COST * (end - start), start + MIN_REDRAW_MS);
    });
  }
  return {
    ask() {
      if (frame === null) frame = requestAnimationFrame(onFrame);
    },
    reset() {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
      restUntil = 0;
    },
  };
}

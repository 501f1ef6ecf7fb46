// Press-and-hold on the title bar moves the window; a double click toggles maximise. The shell
// has no drag-region handling of its own, so the page toggles on a double click itself, once.

const DRAG_HOLD_MS = 200;

export interface DragHoldActions {
  startDrag(): void;
  toggleMaximize(): void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export class DragHold {
  private timer: unknown = null;
  // Set when a press toggled maximise, so the double click that may follow does not toggle back.
  private toggledByPress = false;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;

  constructor(private readonly actions: DragHoldActions) {
    this.setTimer = actions.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = actions.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  }

  get pending(): boolean {
    return this.timer !== null;
  }

  /** A mouse press on the bar; `excluded` when it landed in a group that is no drag region. */
  press(button: number, excluded: boolean): void {
    if (button !== 0 || excluded) return;
    if (this.timer !== null) {
      this.cancel();
      this.toggledByPress = true;
      this.actions.toggleMaximize();
      return;
    }
    this.toggledByPress = false;
    this.timer = this.setTimer(() => {
      this.timer = null;
      this.actions.startDrag();
    }, DRAG_HOLD_MS);
  }

  /** Release anywhere on the bar, or the pointer leaving it. */
  cancel(): void {
    if (this.timer === null) return;
    this.clearTimer(this.timer);
    this.timer = null;
  }

  doubleClick(button: number, excluded: boolean): void {
    if (button !== 0 || excluded) return;
    if (this.toggledByPress) {
      this.toggledByPress = false;
      return;
    }
    this.actions.toggleMaximize();
  }
}

/** Whether an event target lies inside an element marked as no drag region. */
export function inNoDragRegion(target: EventTarget | null): boolean {
  let el = target as { getAttribute?: (n: string) => string | null; parentElement?: unknown } | null;
  while (el && typeof el.getAttribute === "function") {
    if (el.getAttribute("data-drag-region") === "false") return true;
    el = el.parentElement as typeof el;
  }
  return false;
}

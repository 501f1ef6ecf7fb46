import { useEffect } from "react";
import { useUiStore } from "../stores/uiStore";

// The entry page's script puts the first frame into the root and marks it; a press on a sidebar
// entry before the page module has run is noted on the root too (the frame has no handlers yet).
const FRAME_ATTR = "data-first-frame";
const PICK_ATTR = "data-first-pick";

let picked: string | null = null;

/** Whether the root holds the entry page's first frame; from now on React answers presses. */
export function takeOverFirstFrame(root: HTMLElement): boolean {
  if (!root.hasAttribute(FRAME_ATTR)) return false;
  picked = root.getAttribute(PICK_ATTR);
  root.removeAttribute(FRAME_ATTR);
  root.removeAttribute(PICK_ATTR);
  return true;
}

/** Shows the page picked in the first frame, once React has taken it over. */
export function useFirstFramePick(): void {
  useEffect(() => {
    const page = picked;
    picked = null;
    if (page !== null) useUiStore.getState().setPage(page);
  }, []);
}

// The entry page's first frame taken over by React: the page picked in it and the text typed into it.
import { useEffect } from "react";
import { useUiStore } from "../stores/uiStore";

// The entry page's script puts the first frame into the root and marks it; a press on a sidebar
// entry before the page module has run is noted on the root too (the frame has no handlers yet).
const FRAME_ATTR = "data-first-frame";
const PICK_ATTR = "data-first-pick";

let picked: string | null = null;
let typed: [HTMLInputElement, string][] = [];

/** Whether the root holds the entry page's first frame; from now on React answers presses. */
export function takeOverFirstFrame(root: HTMLElement): boolean {
  if (!root.hasAttribute(FRAME_ATTR)) return false;
  picked = root.getAttribute(PICK_ATTR);
  typed = [...root.querySelectorAll("input")].filter((i) => i.value !== i.defaultValue).map((i) => [i, i.value]);
  root.removeAttribute(FRAME_ATTR);
  root.removeAttribute(PICK_ATTR);
  return true;
}

/**
 * Once React has taken the first frame over: shows the page picked in it, and hands a field's text
 * typed into it on to its component (React's state starts without it and would take it off screen).
 */
export function useFirstFrameInput(): void {
  useEffect(() => {
    const page = picked;
    picked = null;
    if (page !== null) useUiStore.getState().setPage(page);
    // Their texts were read before React saw them: a render after its first puts its state back.
    const fields = typed.splice(0);
    // After the commit, as the engine would send the event.
    const timer = setTimeout(() => {
      const nativeValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      for (const [field, text] of fields) {
        if (!field.isConnected) continue;
        // React reports a change only against the value it last saw: let it see none, then the text.
        field.value = "";
        nativeValue.call(field, text);
        field.dispatchEvent(new Event("input", { bubbles: true }));
      }
    }, 0);
    return () => clearTimeout(timer);
  }, []);
}

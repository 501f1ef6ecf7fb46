// The toasts shown, and the one failure toast of refused commands.
import { create } from "zustand";
import { failureMessage, rejectionMessage } from "../lib/errors";

type ToastVariant = "default" | "destructive";

export interface ToastOptions {
  title?: string;
  description?: string;
  variant?: ToastVariant;
  duration?: number;
}

export interface ToastRecord extends ToastOptions {
  id: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

const TOAST_LIMIT = 5;
const DEFAULT_TOAST_DURATION = 2000;
const TOAST_REMOVE_DELAY = 2000;
const ID_MODULO = Number.MAX_SAFE_INTEGER; // 2^53 - 1

type Action =
  | { type: "ADD_TOAST"; toast: ToastRecord }
  | { type: "UPDATE_TOAST"; toast: Partial<ToastRecord> & { id: string } }
  | { type: "DISMISS_TOAST"; toastId?: string }
  | { type: "REMOVE_TOAST"; toastId?: string };

interface ToastState {
  toasts: ToastRecord[];
}

/** The toast list; it owns the timers that close and remove its toasts. */
export const useToastStore = create<ToastState>()(() => ({ toasts: [] }));

let counter = 0;
function nextId(): string {
  counter = (counter + 1) % ID_MODULO;
  return String(counter);
}

const removeTimers = new Map<string, ReturnType<typeof setTimeout>>();

function scheduleRemoval(id: string) {
  if (removeTimers.has(id)) return;
  removeTimers.set(
    id,
    setTimeout(() => {
      removeTimers.delete(id);
      dispatch({ type: "REMOVE_TOAST", toastId: id });
    }, TOAST_REMOVE_DELAY),
  );
}

function reduce(toasts: ToastRecord[], action: Action): ToastRecord[] {
  switch (action.type) {
    case "ADD_TOAST":
      return [action.toast, ...toasts].slice(0, TOAST_LIMIT);
    case "UPDATE_TOAST":
      return toasts.map((t) => (t.id === action.toast.id ? { ...t, ...action.toast } : t));
    case "DISMISS_TOAST":
      return toasts.map((t) => (action.toastId === undefined || t.id === action.toastId ? { ...t, open: false } : t));
    case "REMOVE_TOAST":
      return action.toastId === undefined ? [] : toasts.filter((t) => t.id !== action.toastId);
  }
}

function dispatch(action: Action) {
  if (action.type === "DISMISS_TOAST") {
    const ids = action.toastId === undefined ? useToastStore.getState().toasts.map((t) => t.id) : [action.toastId];
    for (const id of ids) scheduleRemoval(id);
  }
  useToastStore.setState((s) => ({ toasts: reduce(s.toasts, action) }));
}

export function dismiss(toastId?: string) {
  dispatch({ type: "DISMISS_TOAST", toastId });
}

export function toast(options: ToastOptions) {
  const id = nextId();
  const update = (fields: Partial<ToastRecord>) => dispatch({ type: "UPDATE_TOAST", toast: { ...fields, id } });
  const close = () => dismiss(id);
  dispatch({
    type: "ADD_TOAST",
    toast: { ...options, id, open: true, onOpenChange: (open) => !open && close() },
  });
  setTimeout(close, options.duration || DEFAULT_TOAST_DURATION);
  return { id, dismiss: close, update };
}

/** The toasts for a component, with `toast` and `dismiss`; redraws whenever the list changes. */
export function useToast() {
  const toasts = useToastStore((s) => s.toasts);
  return { toasts, toast, dismiss };
}

/** The toast of a refused command: what failed, and the native side's text in the user's language. */
export function toastFailure(title: string, e: unknown, duration = 4000) {
  toast({ title, description: failureMessage(rejectionMessage(e) ?? String(e)), variant: "destructive", duration });
}

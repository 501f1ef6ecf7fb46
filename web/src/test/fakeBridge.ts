// A stand-in for lib/bridge.ts in page tests: records every invoke and shell call, answers from
// a script, and plays events to the registered listeners.
//   vi.mock("../lib/bridge", () => import("../test/fakeBridge"));
import type { EventEnvelope, EventHandler, OpenDialogOptions, Unlisten } from "../lib/bridge";

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

function makeFake() {
  return {
    calls: [] as Call[],
    answers: new Map<string, Answer>(),
    listeners: new Map<string, Set<EventHandler>>(),
    maximized: false,
    reset() {
      this.calls = [];
      this.answers.clear();
      this.listeners.clear();
      this.maximized = false;
    },
    /** Answers a command: a value, a function of the arguments, or a rejection via `reject()`. */
    answer(name: string, value: Answer) {
      this.answers.set(name, value);
    },
    callsOf(name: string) {
      return this.calls.filter((c) => c.name === name);
    },
    emit<T>(event: string, payload: T) {
      for (const h of [...(this.listeners.get(event) ?? [])]) h({ event, payload } as EventEnvelope);
    },
    listenerCount(event: string) {
      return this.listeners.get(event)?.size ?? 0;
    },
  };
}

// One instance per test file even when vi.resetModules() loads this module again.
const holder = globalThis as { __briselFakeBridge?: ReturnType<typeof makeFake> };
export const fake = (holder.__briselFakeBridge ??= makeFake());

/** An answer that rejects the command with `error`. */
export const reject = (error: unknown) => ({ __rejection: true as const, error });

export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  fake.calls.push({ name, args });
  let a = fake.answers.has(name) ? fake.answers.get(name) : null;
  if (typeof a === "function") a = (a as (args: Record<string, unknown>) => unknown)(args);
  if (a && typeof a === "object" && "__rejection" in a) return Promise.reject((a as unknown as { error: unknown }).error);
  return Promise.resolve(a as T);
}

export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  fake.calls.push({ name: `listen:${event}`, args: {} });
  let set = fake.listeners.get(event);
  if (!set) fake.listeners.set(event, (set = new Set()));
  set.add(handler as EventHandler);
  return () => {
    set!.delete(handler as EventHandler);
  };
}

export const appWindow = {
  isMaximized: () => Promise.resolve(fake.maximized),
  minimize: () => Promise.resolve(null),
  toggleMaximize: () => {
    fake.maximized = !fake.maximized;
    fake.emit("window-resized", { width: 1000, height: 700 });
    return Promise.resolve(null);
  },
  onResized: (handler: EventHandler<{ width: number; height: number }>) => listen("window-resized", handler),
};

export const dialog = {
  open: (options: OpenDialogOptions = {}) => invoke<string | string[] | null>("dialog.open", { ...options }),
};

export const opener = {
  openUrl: (url: string) => invoke<null>("opener.open_url", { url }),
};

export const bridge = { invoke, listen, appWindow, dialog, opener };

// Parts of the page not drawn in its first frame (closed menus and dialogs, the toaster, the other
// pages, the file table) are modules of their own: the page module the window starts with stays
// small, and each part loads once the page is idle after its first frame, or when first needed.
import { useEffect, useReducer, type ComponentType, type ReactNode } from "react";

const loaders: (() => Promise<unknown>)[] = [];

const whenIdle = () =>
  new Promise<void>((resolve) => {
    if (typeof window.requestIdleCallback === "function") window.requestIdleCallback(() => resolve(), { timeout: 1000 });
    else window.setTimeout(resolve, 50);
  });

/**
 * Loads every part made by `later` or `loadLater` (once the first frame is on screen), one module
 * per idle period: compiling and running them all at once would hold up what the user does first
 * (a listing asked for at once) by some 40 ms.
 */
export async function prefetchLater(): Promise<void> {
  for (const load of loaders) {
    await whenIdle();
    await load().catch(() => {}); // tried again when needed
  }
}

/**
 * A module loaded once, when first asked for or by `prefetchLater`; a failed load is tried again
 * at the next call.
 */
export function loadLater<T>(load: () => Promise<T>): () => Promise<T> {
  let loading: Promise<T> | null = null;
  const once = () =>
    (loading ??= load().catch((e: unknown) => {
      loading = null;
      throw e;
    }));
  loaders.push(once);
  return once;
}

export interface Later<P extends object> {
  /** Loads the module (once); also part of `prefetchLater`. */
  load(): Promise<ComponentType<P>>;
  /** The component once its module is there, else `fallback` (or nothing); it draws itself as soon as it comes. */
  Show: ComponentType<P & { fallback?: ReactNode }>;
}

export function later<P extends object>(load: () => Promise<ComponentType<P>>): Later<P> {
  let loaded: ComponentType<P> | null = null;
  const waiting = new Set<() => void>();
  const once = loadLater(() =>
    load().then((c) => {
      loaded = c;
      for (const wake of waiting) wake();
      waiting.clear();
      return c;
    }),
  );
  function Show({ fallback = null, ...props }: P & { fallback?: ReactNode }) {
    const [, wake] = useReducer((n: number) => n + 1, 0);
    useEffect(() => {
      if (loaded) return;
      waiting.add(wake);
      // It may have come between this render and now.
      if (loaded) wake();
      return () => void waiting.delete(wake);
    }, []);
    const Loaded = loaded;
    return Loaded ? <Loaded {...(props as P)} /> : fallback;
  }
  return { load: once, Show };
}

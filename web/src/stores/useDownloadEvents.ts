import { useEffect } from "react";
import { listen, type Unlisten } from "../lib/bridge";
import { applyDownloadEvent, loadDownloadTasks, loadForUnknownTask, useDownloadStore, type DownloadEvent } from "./downloadStore";

// One listener for the page's whole life, whatever page is shown. Kept at module level so that a
// remount (strict mode's double effect) reuses the registration instead of dropping events.
let held: Unlisten | null = null;
let registering: Promise<void> | null = null;
let dropWhenRegistered = false;

function onEvent(payload: DownloadEvent) {
  const known = payload && typeof payload.task_id === "string" && useDownloadStore.getState().tasks.has(payload.task_id);
  if (applyDownloadEvent(payload) && !known) void loadForUnknownTask(payload.task_id);
}

export function useDownloadEvents(): void {
  useEffect(() => {
    dropWhenRegistered = false;
    if (!held && !registering) {
      registering = listen<DownloadEvent>("download-event", (e) => onEvent(e.payload)).then(
        (unlisten) => {
          registering = null;
          if (dropWhenRegistered) {
            dropWhenRegistered = false;
            unlisten();
          } else held = unlisten;
        },
        (e) => {
          registering = null;
          console.error("download-event listener failed", e);
        },
      );
      void loadDownloadTasks();
    }
    return () => {
      if (held) {
        held();
        held = null;
      } else if (registering) dropWhenRegistered = true;
    };
  }, []);
}

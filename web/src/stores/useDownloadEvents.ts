// The download events and the recovery's word taken into the task table for the page's whole life.
import { useEffect } from "react";
import { listen, type Unlisten } from "../lib/bridge";
import { applyDownloadEvent, loadDownloadTasks, loadForUnknownTask, useDownloadStore, type DownloadEvent } from "./downloadStore";

/** The native side's word that the start-up recovery brought tasks back. */
const TASKS_RECOVERED_EVENT = "tasks-recovered";

// The listeners live for the page's whole life, whatever page is shown. Kept at module level so
// that a remount (strict mode's double effect) reuses the registrations instead of dropping events.
let held: Unlisten[] = [];
let registering: Promise<void> | null = null;
let dropWhenRegistered = false;

function onEvent(payload: DownloadEvent) {
  const known = payload && typeof payload.task_id === "string" && useDownloadStore.getState().tasks.has(payload.task_id);
  if (applyDownloadEvent(payload) && !known) void loadForUnknownTask(payload.task_id);
}

// The recovery runs beside the page's first load of the list and sends no event per task: a
// load that came before its end lacks what it brought back, so the list is loaded once more (a
// load that runs then is followed by one more). Its end before the listener was in place was
// before the first load, which then has every task.
function onRecovered() {
  void loadDownloadTasks();
}

export function useDownloadEvents(): void {
  useEffect(() => {
    dropWhenRegistered = false;
    if (held.length === 0 && !registering) {
      // Both listeners are asked for before the first load, in one turn: the shell takes them in
      // that order, so an end of the recovery after the load's answer is heard.
      registering = Promise.allSettled([listen<DownloadEvent>("download-event", (e) => onEvent(e.payload)), listen(TASKS_RECOVERED_EVENT, onRecovered)]).then(
        (results) => {
          registering = null;
          const unlisten: Unlisten[] = [];
          for (const r of results) {
            if (r.status === "fulfilled") unlisten.push(r.value);
            else console.error("download-event listener failed", r.reason);
          }
          if (dropWhenRegistered) {
            dropWhenRegistered = false;
            for (const u of unlisten) u();
          } else held = unlisten;
        },
      );
      void loadDownloadTasks();
    }
    return () => {
      if (held.length > 0) {
        for (const u of held) u();
        held = [];
      } else if (registering) dropWhenRegistered = true;
    };
  }, []);
}

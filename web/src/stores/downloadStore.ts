import { create } from "zustand";
import { getDownloadTasks, type DownloadTask, type TaskStatus } from "../lib/api";

export interface ProgressPatch {
  downloaded_size: number;
  total_size: number;
  speed: number;
  eta_secs: number | null;
}

export interface DownloadEvent {
  type: string;
  task_id: string;
  event_seq: number;
  session_epoch: number;
  downloaded?: number;
  total?: number;
  speed?: number;
  eta_secs?: number | null;
  error?: string;
}

export interface DownloadState {
  tasks: Record<string, DownloadTask>;
  handleProgress(taskId: string, patch: ProgressPatch): void;
  handleStatusChange(taskId: string, status: TaskStatus): void;
  addTasks(records: DownloadTask[]): void;
  removeTask(taskId: string): void;
  /** Merges the native task list into what the events built (see mergeTaskList). */
  mergeTasks(records: DownloadTask[]): void;
}

// Module state shared by the store and the event intake, living as long as the page.
const pendingProgress = new Map<string, ProgressPatch>();
let progressFrame: number | null = null;
const lastEpochByTask = new Map<string, number>();
const lastSeqByTask = new Map<string, number>();
// Tasks the user took off the list. The native list keeps every task of the program's run, so a
// later load must not bring them back; only a new event of such a task does. The ids are kept in
// the session's storage, which lives as long as the program's window: a reload of the page
// (which loads the native list again) keeps them off, a new start of the program forgets them.
const REMOVED_KEY = "kelvorn-removed-tasks";

function readRemoved(): Set<string> {
  try {
    const raw = sessionStorage.getItem(REMOVED_KEY);
    const list: unknown = raw ? JSON.parse(raw) : [];
    return new Set(Array.isArray(list) ? list.filter((id): id is string => typeof id === "string") : []);
  } catch {
    return new Set();
  }
}

// Read when first needed, not while the page module runs: the first access to the session's
// storage waits for the browser side, in the window's start.
let removedIds: Set<string> | null = null;
const removedByUser = (): Set<string> => (removedIds ??= readRemoved());

function saveRemoved() {
  try {
    sessionStorage.setItem(REMOVED_KEY, JSON.stringify([...removedByUser()]));
  } catch {
    // Storage refused (full or off): the ids still hold for this page's life.
  }
}

const nowIso = () => new Date().toISOString();

function placeholder(id: string, fields: Partial<DownloadTask>): DownloadTask {
  const now = nowIso();
  return {
    id,
    repo_id: "",
    filename: "",
    save_path: "",
    total_size: 0,
    downloaded_size: 0,
    status: "Pending",
    speed: 0,
    retry_count: 0,
    max_retries: 3,
    created_at: now,
    updated_at: now,
    eta_secs: null,
    ...fields,
  };
}

function applyPatch(tasks: Record<string, DownloadTask>, id: string, patch: ProgressPatch) {
  const old = tasks[id];
  if (old) {
    const next = { ...old, ...patch };
    if (next.status === "Pending" || next.status === "Paused") next.status = "Downloading";
    tasks[id] = next;
  } else {
    tasks[id] = placeholder(id, {
      status: "Downloading",
      total_size: patch.total_size ?? 0,
      downloaded_size: patch.downloaded_size ?? 0,
      speed: patch.speed ?? 0,
      eta_secs: patch.eta_secs != null && patch.eta_secs > 0 ? patch.eta_secs : null,
    });
  }
}

function isActive(status: TaskStatus) {
  return status === "Pending" || status === "Downloading" || status === "Verifying";
}

/**
 * The native list's record for a task the events already follow: the record's names and paths
 * fill in what a placeholder lacks, while the state the events carried is kept, since a running
 * transfer does not keep its progress in the native record and events can be newer than the answer.
 */
function mergeTaskRecord(current: DownloadTask | undefined, native: DownloadTask, followedByEvents: boolean): DownloadTask {
  if (!current || !followedByEvents) return native;
  return {
    ...native,
    status: current.status,
    downloaded_size: Math.max(current.downloaded_size, native.downloaded_size),
    total_size: current.total_size > 0 ? current.total_size : native.total_size,
    speed: isActive(current.status) ? current.speed : 0,
    eta_secs: current.eta_secs,
  };
}

function flushProgress() {
  progressFrame = null;
  if (pendingProgress.size === 0) return;
  const patches = [...pendingProgress];
  pendingProgress.clear();
  let returned = false;
  useDownloadStore.setState((s) => {
    const tasks = { ...s.tasks };
    for (const [id, patch] of patches) {
      // Progress that waited while its task was removed brings the task back (see removeTask).
      if (removedByUser().delete(id)) returned = true;
      applyPatch(tasks, id, patch);
    }
    return { tasks };
  });
  if (returned) saveRemoved();
}

export const useDownloadStore = create<DownloadState>()((set) => ({
  tasks: {},
  handleProgress: (taskId, patch) => {
    // A waiting patch of the same task is replaced, keeping its place in the queue.
    pendingProgress.set(taskId, patch);
    if (progressFrame === null) progressFrame = requestAnimationFrame(flushProgress);
  },
  handleStatusChange: (taskId, status) =>
    set((s) => {
      const tasks = { ...s.tasks };
      const waiting = pendingProgress.get(taskId);
      if (waiting) {
        pendingProgress.delete(taskId);
        applyPatch(tasks, taskId, waiting);
      }
      const old = tasks[taskId];
      tasks[taskId] = old ? { ...old, status, speed: 0, eta_secs: null } : placeholder(taskId, { status });
      return { tasks };
    }),
  addTasks: (records) =>
    set((s) => {
      const tasks = { ...s.tasks };
      for (const r of records) tasks[r.id] = r;
      return { tasks };
    }),
  removeTask: (taskId) =>
    set((s) => {
      if (!removedByUser().has(taskId)) {
        removedByUser().add(taskId);
        saveRemoved();
      }
      if (!(taskId in s.tasks)) return s;
      const tasks = { ...s.tasks };
      delete tasks[taskId];
      return { tasks };
    }),
  mergeTasks: (records) =>
    set((s) => {
      const tasks = { ...s.tasks };
      for (const r of records) {
        if (!r || typeof r.id !== "string") continue;
        if (removedByUser().has(r.id) && !(r.id in tasks)) continue;
        // The native record's speed is null when it is not a finite number.
        const record = { ...r, speed: typeof r.speed === "number" ? r.speed : 0 };
        tasks[r.id] = mergeTaskRecord(tasks[r.id], record, lastEpochByTask.has(r.id));
      }
      return { tasks };
    }),
}));

// The count of the last task table seen: the sidebar's badge asks at every change of the store,
// and a table of thousands of tasks is not counted again for the same object.
let countedTasks: Record<string, DownloadTask> | null = null;
let countedTotal = 0;

/** The number of tasks in the store's table. */
export function taskCount(tasks: Record<string, DownloadTask>): number {
  if (tasks !== countedTasks) {
    countedTasks = tasks;
    countedTotal = Object.keys(tasks).length;
  }
  return countedTotal;
}

/**
 * The stale filter. Within one epoch an event must carry a higher number than the last accepted
 * one; any event of a higher epoch is accepted, since every transfer run (a resume's included)
 * numbers its events from 0 again.
 */
function acceptEvent(ev: DownloadEvent): boolean {
  const id = ev.task_id;
  const epoch = Number(ev.session_epoch);
  const seq = Number(ev.event_seq);
  if (lastEpochByTask.has(id)) {
    const lastEpoch = lastEpochByTask.get(id)!;
    const lastSeq = lastSeqByTask.get(id)!;
    if (epoch < lastEpoch) return false;
    if (epoch === lastEpoch && !(seq > lastSeq)) return false;
  }
  lastEpochByTask.set(id, epoch);
  lastSeqByTask.set(id, seq);
  return true;
}

/** Takes one "download-event" payload: the stale filter, then the store change. */
export function applyDownloadEvent(ev: DownloadEvent): boolean {
  if (!ev || typeof ev.task_id !== "string") return false;
  if (!acceptEvent(ev)) return false;
  const store = useDownloadStore.getState();
  const id = ev.task_id;
  // A removed task whose transfer goes on comes back with its events, and then stays back.
  if (removedByUser().delete(id)) saveRemoved();
  switch (ev.type) {
    case "progress":
      store.handleProgress(id, {
        downloaded_size: ev.downloaded ?? 0,
        total_size: ev.total ?? 0,
        speed: ev.speed ?? 0,
        eta_secs: ev.eta_secs ?? null,
      });
      break;
    case "verifying":
      store.handleStatusChange(id, "Verifying");
      break;
    case "completed":
      store.handleStatusChange(id, "Completed");
      break;
    case "failed":
      store.handleStatusChange(id, { Failed: ev.error ?? "" });
      break;
    case "paused":
      store.handleStatusChange(id, "Paused");
      break;
    case "cancelled":
      store.handleStatusChange(id, "Cancelled");
      break;
    default:
      break;
  }
  return true;
}

let loading: Promise<void> | null = null;
let loadAgain = false;

/**
 * Loads the native task list and merges it into the store. Called at start, after a batch start
 * or an import, and when an event names a task the store did not hold. Calls made while a load is
 * running are folded into one more load after it.
 */
export function loadDownloadTasks(): Promise<void> {
  if (loading) {
    loadAgain = true;
    return loading;
  }
  loading = getDownloadTasks()
    .then(
      (list) => {
        if (Array.isArray(list)) useDownloadStore.getState().mergeTasks(list);
      },
      (e) => console.error("get_download_tasks failed", e),
    )
    .finally(() => {
      loading = null;
      if (loadAgain) {
        loadAgain = false;
        void loadDownloadTasks();
      }
    });
  return loading;
}

/** For tests: the page's start state of the store and the filter. */
export function resetDownloadState() {
  if (progressFrame !== null) cancelAnimationFrame(progressFrame);
  progressFrame = null;
  pendingProgress.clear();
  lastEpochByTask.clear();
  lastSeqByTask.clear();
  removedByUser().clear();
  saveRemoved();
  loading = null;
  loadAgain = false;
  useDownloadStore.setState({ tasks: {} });
}

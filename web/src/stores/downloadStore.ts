// The task table of the Downloads page, built from the native list and the download events.
import { create } from "zustand";
import { getDownloadTasks, type DownloadTask, type TaskStatus } from "../lib/api";
import { framePacer } from "./framePacing";
import { recordsById } from "./recordsById";

export { NAMED_PIECE, NAMED_TRIES, NAMED_WAIT_MS } from "./recordsById";

interface ProgressPatch {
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

/**
 * The task table, by id in the order the tasks came. It is changed in place: a batch of thousands
 * of files ending at once would otherwise copy the whole table at each event. `version` changes
 * with every change that is shown; read the table beside it.
 */
export type TaskTable = Map<string, DownloadTask>;

export interface DownloadState {
  tasks: TaskTable;
  version: number;
  handleProgress(taskId: string, patch: ProgressPatch): void;
  handleStatusChange(taskId: string, status: TaskStatus): void;
  /** A "paused" event, which the pause command pushes whatever the task's state (see handlePaused). */
  handlePaused(taskId: string): void;
  addTasks(records: DownloadTask[]): void;
  removeTask(taskId: string): void;
  /** Merges the native task list into what the events built (see mergeTaskList). */
  mergeTasks(records: DownloadTask[]): void;
}

// Module state shared by the store and the event intake, living as long as the page.
const pendingProgress = new Map<string, ProgressPatch>();
// The frame that shows what the events changed: status changes are made in the table when they
// come, progress when the frame comes; the page is drawn again once a frame, not once an event.
let changedByEvents = false;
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

function applyPatch(tasks: TaskTable, id: string, patch: ProgressPatch) {
  const old = tasks.get(id);
  if (old) {
    const next = { ...old, ...patch };
    if (next.status === "Pending" || next.status === "Paused") next.status = "Downloading";
    tasks.set(id, next);
  } else {
    tasks.set(
      id,
      placeholder(id, {
        status: "Downloading",
        total_size: patch.total_size ?? 0,
        downloaded_size: patch.downloaded_size ?? 0,
        speed: patch.speed ?? 0,
        eta_secs: patch.eta_secs != null && patch.eta_secs > 0 ? patch.eta_secs : null,
      }),
    );
  }
}

function isActive(status: TaskStatus) {
  return status === "Pending" || status === "Downloading" || status === "Verifying";
}

// States a task never leaves: nothing resumes a Completed, Failed or Cancelled task.
function isFinal(status: TaskStatus | undefined) {
  return status === "Completed" || status === "Cancelled" || isFailedStatus(status);
}

function isFailedStatus(status: TaskStatus | undefined): status is { Failed: string } {
  return typeof status === "object" && status !== null && "Failed" in status;
}

/**
 * The native list's record for a task the events already follow: the record's names and paths
 * fill in what a placeholder lacks, while the state the events carried is kept, since a running
 * transfer does not keep its progress in the native record and events can be newer than the answer.
 * With `recordsState` the record's state is taken instead (an answer known to be newer than every
 * event the page took for the task), still with the events' progress of a running transfer.
 */
function mergeTaskRecord(current: DownloadTask | undefined, native: DownloadTask, followedByEvents: boolean, recordsState = false): DownloadTask {
  if (!current || !followedByEvents) return native;
  const status = recordsState ? native.status : current.status;
  return {
    ...native,
    status,
    downloaded_size: Math.max(current.downloaded_size, native.downloaded_size),
    total_size: current.total_size > 0 ? current.total_size : native.total_size,
    speed: isActive(status) && isActive(current.status) ? current.speed : 0,
    eta_secs: !recordsState || isActive(status) ? current.eta_secs : null,
  };
}

// The tasks of one file: the same repository file saved to the same path. Each new download of
// a file is a task of its own, while the native table keeps the old ones; on the page a newer
// task of the file takes the place of its older Failed ones. Ids by save path (the record's own
// text: a list of thousands builds no key per task), of the records that named one; an id whose
// record is gone or changed is dropped when its path is next looked at.
const tasksOfPath = new Map<string, string[]>();

// Tasks at one path are of one file when they name the same repository file.
const fileKey = (r: DownloadTask) => `${r.repo_id}\u0000${r.filename}`;

/** Indexes the record; its path when another task names it too (only such paths need a look). */
function indexFile(r: DownloadTask): string | null {
  const path = r.save_path;
  if (!path) return null;
  const ids = tasksOfPath.get(path);
  if (!ids) {
    tasksOfPath.set(path, [r.id]);
    return null;
  }
  if (!ids.includes(r.id)) ids.push(r.id);
  return ids.length > 1 ? path : null;
}

// A native time ("2026-01-01T10:00:00.5Z", with 0 to 9 digits of fraction) as a text that sorts
// as the times do; null for any other text.
// Read once per text: a path's tasks are compared again at each of their events.
const instants = new Map<string, string | null>();
function instant(text: unknown): string | null {
  if (typeof text !== "string") return null;
  let at = instants.get(text);
  if (at === undefined) {
    const m = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d{1,9}))?Z$/.exec(text);
    at = m ? `${m[1]}.${(m[2] ?? "").padEnd(9, "0")}` : null;
    if (instants.size >= 50_000) instants.clear();
    instants.set(text, at);
  }
  return at;
}

/** Takes off the page the Failed tasks at the given paths that a newer task of the same file
 * replaces, as a retry does with its own card. */
function dropReplacedFailed(tasks: TaskTable, paths: Iterable<string>) {
  let dropped = false;
  for (const path of paths) {
    const ids = tasksOfPath.get(path);
    if (!ids) continue;
    const live: DownloadTask[] = [];
    for (const id of ids) {
      const r = tasks.get(id);
      if (r !== undefined && r.save_path === path) live.push(r);
    }
    if (live.length === 0) tasksOfPath.delete(path);
    else if (live.length !== ids.length)
      tasksOfPath.set(
        path,
        live.map((r) => r.id),
      );
    if (live.length < 2) continue;
    // The newest task of each repository file at the path, found once: a Failed task older than
    // its file's newest goes (one pass, however many tasks of the file the session holds).
    const at = live.map((r) => instant(r.created_at));
    const newest = new Map<string, string>();
    live.forEach((r, i) => {
      const key = fileKey(r);
      const mine = at[i];
      if (mine !== null && !(newest.get(key)! >= mine)) newest.set(key, mine);
    });
    live.forEach((r, i) => {
      const mine = at[i];
      if (!isFailedStatus(r.status) || mine === null || !(newest.get(fileKey(r))! > mine)) return;
      tasks.delete(r.id);
      removedByUser().add(r.id);
      dropped = true;
    });
  }
  if (dropped) saveRemoved();
}

/** Whether a newer task of the record's file is at its path (only this record is looked at). */
function replacedByNewer(tasks: TaskTable, r: DownloadTask): boolean {
  const ids = r.save_path ? tasksOfPath.get(r.save_path) : undefined;
  const mine = ids && ids.length > 1 ? instant(r.created_at) : null;
  if (mine === null) return false;
  for (const id of ids!) {
    const other = id === r.id ? undefined : tasks.get(id);
    if (other === undefined || other.save_path !== r.save_path || other.repo_id !== r.repo_id || other.filename !== r.filename) continue;
    const at = instant(other.created_at);
    if (at !== null && at > mine) return true;
  }
  return false;
}

function mergeRecords(tasks: TaskTable, records: DownloadTask[], recordsState?: ReadonlySet<string>) {
  const files = new Set<string>();
  for (const r of records) {
    if (!r || typeof r.id !== "string") continue;
    if (removedByUser().has(r.id) && !tasks.has(r.id)) continue;
    // The native record's speed is null when it is not a finite number. The records are the
    // answer's own, held by nothing else: set in place, not copied (thousands at a time).
    if (typeof r.speed !== "number") r.speed = 0;
    const merged = mergeTaskRecord(tasks.get(r.id), r, lastEpochByTask.has(r.id), recordsState?.has(r.id));
    tasks.set(r.id, merged);
    const shared = indexFile(merged);
    if (shared !== null) files.add(shared);
  }
  if (files.size > 0) dropReplacedFailed(tasks, files);
}

const shown = (s: DownloadState) => ({ version: s.version + 1 });

let listed: { tasks: TaskTable; version: number; list: DownloadTask[] } | null = null;

/** The store's tasks in their order, as one list that stays the same object until they change. */
export function tasksInOrder(s: DownloadState): DownloadTask[] {
  if (listed?.tasks !== s.tasks || listed.version !== s.version) listed = { tasks: s.tasks, version: s.version, list: [...s.tasks.values()] };
  return listed.list;
}

function drawEvents() {
  changedByEvents = false;
  const { tasks } = useDownloadStore.getState();
  let returned = false;
  for (const [id, patch] of pendingProgress) {
    // Progress that waited while its task was removed brings the task back (see removeTask).
    if (removedByUser().delete(id)) returned = true;
    applyPatch(tasks, id, patch);
  }
  pendingProgress.clear();
  useDownloadStore.setState(shown);
  if (returned) saveRemoved();
}

const eventFrames = framePacer(() => pendingProgress.size > 0 || changedByEvents, drawEvents);
const askFrame = () => eventFrames.ask();

// A patch of the task that waits for the frame is applied first, as the frame would.
function applyWaitingPatch(tasks: TaskTable, id: string): boolean {
  const waiting = pendingProgress.get(id);
  if (!waiting) return false;
  pendingProgress.delete(id);
  applyPatch(tasks, id, waiting);
  return true;
}

export const useDownloadStore = create<DownloadState>()((set, get) => ({
  tasks: new Map(),
  version: 0,
  handleProgress: (taskId, patch) => {
    // A waiting patch of the same task is replaced, keeping its place in the queue.
    pendingProgress.set(taskId, patch);
    askFrame();
  },
  handleStatusChange: (taskId, status) => {
    const { tasks } = get();
    applyWaitingPatch(tasks, taskId);
    const old = tasks.get(taskId);
    const now = old ? { ...old, status, speed: 0, eta_secs: null } : placeholder(taskId, { status });
    tasks.set(taskId, now);
    // A task that fails after a newer one of its file came (another copy of the program) goes.
    if (isFailedStatus(status) && replacedByNewer(tasks, now)) {
      tasks.delete(taskId);
      removedByUser().add(taskId);
      saveRemoved();
    }
    changedByEvents = true;
    askFrame();
  },
  handlePaused: (taskId) => {
    const { tasks } = get();
    let changed = applyWaitingPatch(tasks, taskId);
    const record = tasks.get(taskId);
    const old = record?.status;
    // The pause command pushes "paused" for a task in any state, and changes only a Downloading
    // or Paused one. A final state stays; a Pending or Verifying one stays until its record says
    // otherwise. Any other shows Paused at once, which its record then confirms: a change that
    // came just before the pause (a cancel, the file's end) may have an event of a lower number
    // than the pause's, which the stale filter then drops.
    if (!isFinal(old)) {
      if (old !== "Pending" && old !== "Verifying") {
        tasks.set(taskId, record ? { ...record, status: "Paused", speed: 0, eta_secs: null } : placeholder(taskId, { status: "Paused" }));
        changed = true;
      }
      // A Paused card whose record is still asked for is in doubt again: that answer may be older.
      if (old !== "Paused" || byId.inDoubt(taskId)) void byId.check(taskId);
    }
    if (changed) {
      changedByEvents = true;
      askFrame();
    }
  },
  addTasks: (records) => {
    const { tasks } = get();
    const files = new Set<string>();
    for (const r of records) {
      tasks.set(r.id, r);
      const shared = indexFile(r);
      if (shared !== null) files.add(shared);
    }
    if (files.size > 0) dropReplacedFailed(tasks, files);
    set(shown);
  },
  removeTask: (taskId) => {
    if (!removedByUser().has(taskId)) {
      removedByUser().add(taskId);
      saveRemoved();
    }
    if (get().tasks.delete(taskId)) set(shown);
  },
  mergeTasks: (records) => {
    mergeRecords(get().tasks, records);
    set(shown);
  },
}));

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

/** What the page last took for a task: the numbers of its last accepted event. */
function eventMark(id: string): string | undefined {
  return lastEpochByTask.has(id) ? `${lastEpochByTask.get(id)}/${lastSeqByTask.get(id)}` : undefined;
}

/** Takes one "download-event" payload: the stale filter, then the store change. */
export function applyDownloadEvent(ev: DownloadEvent): boolean {
  if (!ev || typeof ev.task_id !== "string") return false;
  if (!acceptEvent(ev)) return false;
  const store = useDownloadStore.getState();
  const id = ev.task_id;
  // A removed task whose transfer goes on comes back with its events, and then stays back.
  if (removedByUser().delete(id)) saveRemoved();
  // Any other event of the task tells its state anew: a record asked for after a pause need not
  // settle it any more.
  if (ev.type !== "paused") byId.settle(id);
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
      store.handlePaused(id);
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
 * or an import. Calls made while a load is running are folded into one more load after it.
 */
export function loadDownloadTasks(): Promise<void> {
  if (loading) {
    loadAgain = true;
    return loading;
  }
  loading = getDownloadTasks()
    .then(
      (list) => {
        // The removed tasks are read now, while nothing else waits: the first read of the
        // session's storage waits for the browser side, which a batch's first events would
        // otherwise do while it is at its busiest.
        removedByUser();
        if (!Array.isArray(list)) return;
        useDownloadStore.getState().mergeTasks(list);
        // A task in doubt is still asked for by name: this answer keeps the events' state.
        byId.listed(list);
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

// The records asked for by id are shown with the events' next frame, not drawn on their own.
const byId = recordsById({
  eventMark,
  wholeLoad: () => loading,
  loadAll: loadDownloadTasks,
  merge(records, settled) {
    mergeRecords(useDownloadStore.getState().tasks, records, settled);
    changedByEvents = true;
    askFrame();
  },
});

/** Asks for the record of a task an event named before the store held it. */
export function loadForUnknownTask(id: string): Promise<void> {
  return byId.ask(id);
}

/**
 * Takes off the page a task the native side took off its list without an event (another copy of
 * the program finished its file). Not a removal by the user: nothing keeps it off a later list.
 */
export function dropUnlistedTask(id: string) {
  pendingProgress.delete(id);
  if (useDownloadStore.getState().tasks.delete(id)) useDownloadStore.setState(shown);
}

/** For tests: the page's start state of the store and the filter. */
export function resetDownloadState() {
  eventFrames.reset();
  changedByEvents = false;
  pendingProgress.clear();
  lastEpochByTask.clear();
  lastSeqByTask.clear();
  removedByUser().clear();
  saveRemoved();
  loading = null;
  loadAgain = false;
  byId.reset();
  tasksOfPath.clear();
  useDownloadStore.setState({ tasks: new Map(), version: 0 });
}

// The skeleton's picture of the download tasks: the list at start, then the events.

export type TaskStatus =
  | "Pending"
  | "Downloading"
  | "Paused"
  | "Verifying"
  | "Completed"
  | "Cancelled"
  | { Failed: string };

export interface TaskRecord {
  id: string;
  repo_id: string;
  filename: string;
  total_size: number;
  downloaded_size: number;
  status: TaskStatus;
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

const STATUS_BY_TYPE: Record<string, TaskStatus> = {
  verifying: "Verifying",
  completed: "Completed",
  paused: "Paused",
  cancelled: "Cancelled",
};

function placeholder(id: string): TaskRecord {
  return {
    id,
    repo_id: "",
    filename: "",
    total_size: 0,
    downloaded_size: 0,
    status: "Pending",
    speed: 0,
    eta_secs: null,
  };
}

/** Applies one event to the task list (the real store with its stale filter comes later). */
export function applyEvent(tasks: TaskRecord[], ev: DownloadEvent): TaskRecord[] {
  const index = tasks.findIndex((t) => t.id === ev.task_id);
  const current = index >= 0 ? tasks[index] : placeholder(ev.task_id);
  let next: TaskRecord;
  if (ev.type === "progress") {
    next = {
      ...current,
      status: "Downloading",
      downloaded_size: ev.downloaded ?? current.downloaded_size,
      total_size: ev.total ?? current.total_size,
      speed: ev.speed ?? 0,
      eta_secs: ev.eta_secs ?? null,
    };
  } else if (ev.type === "failed") {
    next = { ...current, status: { Failed: ev.error ?? "" }, speed: 0 };
  } else if (ev.type === "completed") {
    // Every byte is there: the last progress event may have been a throttled earlier one.
    next = { ...current, status: "Completed", downloaded_size: current.total_size, speed: 0, eta_secs: null };
  } else if (ev.type === "paused") {
    next = { ...current, status: "Paused", downloaded_size: ev.downloaded ?? current.downloaded_size, speed: 0, eta_secs: null };
  } else if (STATUS_BY_TYPE[ev.type]) {
    next = { ...current, status: STATUS_BY_TYPE[ev.type], speed: 0 };
  } else {
    return tasks;
  }
  if (index < 0) return [...tasks, next];
  const copy = tasks.slice();
  copy[index] = next;
  return copy;
}

export function statusText(status: TaskStatus): string {
  return typeof status === "string" ? status : `Failed: ${status.Failed}`;
}

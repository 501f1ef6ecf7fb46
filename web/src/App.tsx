import { useCallback, useEffect, useState } from "react";
import { appWindow, invoke, listen } from "./lib/bridge";
import { formatBytes, formatEta, formatSpeed } from "./lib/format";
import { mergeClasses } from "./lib/utils";
import { applyEvent, statusText, type DownloadEvent, type TaskRecord } from "./tasks";

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e && typeof e === "object" && "message" in e) return String((e as { message: unknown }).message);
  return "Unknown error";
}

function TitleBar() {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    const refresh = () => appWindow.isMaximized().then(setMaximized, () => {});
    refresh();
    appWindow.onResized(refresh).then(
      (u) => (gone ? u() : (unlisten = u)),
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  const onPointerDown = (e: React.MouseEvent) => {
    if (e.button !== 0 || e.detail !== 1) return;
    invoke("start_window_drag").catch(() => {});
  };

  return (
    <header className="titlebar" onMouseDown={onPointerDown} onDoubleClick={() => appWindow.toggleMaximize().catch(() => {})}>
      <img className="titlebar-icon" src="/icon.png" alt="" draggable={false} />
      <span className="titlebar-title">Kelvorn Brisel</span>
      <div className="titlebar-buttons" onMouseDown={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}>
        <button type="button" aria-label="Minimize" onClick={() => appWindow.minimize().catch(() => {})}>
          &#x2013;
        </button>
        <button type="button" aria-label={maximized ? "Restore" : "Maximize"} onClick={() => appWindow.toggleMaximize().catch(() => {})}>
          {maximized ? "\u2750" : "\u25a1"}
        </button>
        <button type="button" aria-label="Close" className="close" onClick={() => invoke("exit_app").catch(() => {})}>
          &#x2715;
        </button>
      </div>
    </header>
  );
}

function TaskRow({ task }: { task: TaskRecord }) {
  const percent = task.total_size > 0 ? Math.min(100, (task.downloaded_size / task.total_size) * 100) : 0;
  const failed = typeof task.status !== "string";
  return (
    <li className="task" data-task-id={task.id}>
      <div className="task-line">
        <span className="task-name">{task.filename || task.id}</span>
        <span className={mergeClasses("task-status", failed && "task-status-failed")}>{statusText(task.status)}</span>
      </div>
      <div className="progress">
        <div className="progress-bar" style={{ width: `${percent}%` }} />
      </div>
      <div className="task-line task-meta">
        <span>
          {formatBytes(task.downloaded_size)} / {formatBytes(task.total_size)}
        </span>
        {task.speed > 0 && <span>{formatSpeed(Math.round(task.speed))}</span>}
        {task.eta_secs != null && task.eta_secs > 0 && <span>ETA {formatEta(task.eta_secs)}</span>}
      </div>
    </li>
  );
}

export function App() {
  const [tasks, setTasks] = useState<TaskRecord[]>([]);
  const [listError, setListError] = useState<string | null>(null);
  const [events, setEvents] = useState(0);

  const onEvent = useCallback((ev: DownloadEvent) => {
    setEvents((n) => n + 1);
    setTasks((list) => applyEvent(list, ev));
  }, []);

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    listen<DownloadEvent>("download-event", (e) => onEvent(e.payload)).then(
      (u) => (gone ? u() : (unlisten = u)),
      (e) => console.error("download-event listener failed", e),
    );
    invoke<TaskRecord[]>("get_download_tasks").then(
      (list) => setTasks((current) => (current.length === 0 ? list : current)),
      (e) => setListError(errorText(e)),
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [onEvent]);

  return (
    <div className="frame">
      <TitleBar />
      <main className="content">
        <h1>Downloads</h1>
        <p className="hint" data-testid="event-count">
          {events === 0 ? "Waiting for download events" : `${events} download events received`}
        </p>
        {listError && (
          <p className="error" data-testid="list-error">
            {listError}
          </p>
        )}
        {tasks.length === 0 ? (
          <p className="empty" data-testid="no-tasks">
            No downloads yet
          </p>
        ) : (
          <ul className="tasks" data-testid="tasks">
            {tasks.map((t) => (
              <TaskRow key={t.id} task={t} />
            ))}
          </ul>
        )}
      </main>
    </div>
  );
}

import { useTranslation } from "react-i18next";
import { formatBytes, formatEta, formatSpeed } from "../lib/format";
import { useDownloadStore, statusKey, type DownloadTask } from "../stores/downloadStore";

// Placeholder until the screen lands: one plain row per task of the store.
function TaskRow({ task }: { task: DownloadTask }) {
  const { t } = useTranslation();
  const percent = task.total_size > 0 ? Math.min(100, (task.downloaded_size / task.total_size) * 100) : 0;
  const key = statusKey(task.status);
  const status = key === "cancelled" ? "Cancelled" : t(`status.${key}`);
  return (
    <li className="rounded-lg border border-solid p-3" style={{ background: "var(--bg-secondary)", borderColor: "var(--border-subtle)" }} data-task-id={task.id}>
      <div className="flex justify-between gap-3 text-[13px]">
        <span className="truncate font-semibold">{task.filename || task.id}</span>
        <span style={{ color: typeof task.status === "string" ? "var(--accent)" : "var(--error)" }}>
          {typeof task.status === "string" ? status : `${status}: ${task.status.Failed}`}
        </span>
      </div>
      <div className="mt-2 h-1.5 overflow-hidden rounded-full" style={{ background: "var(--bg-hover)" }}>
        <div className="h-full" style={{ width: `${percent}%`, background: "var(--accent)" }} />
      </div>
      <div className="mt-1.5 flex gap-3 text-[13px]" style={{ color: "var(--text-secondary)" }}>
        <span>
          {formatBytes(task.downloaded_size)} / {formatBytes(task.total_size)}
        </span>
        {task.speed > 0 && <span>{formatSpeed(Math.round(task.speed))}</span>}
        {task.eta_secs != null && task.eta_secs > 0 && <span>ETA {formatEta(task.eta_secs)}</span>}
      </div>
    </li>
  );
}

export function DownloadsPage() {
  const { t } = useTranslation();
  const tasks = useDownloadStore((s) => s.tasks);
  const list = Object.values(tasks);
  return (
    <div>
      <h1 className="m-0 mb-4 text-xl font-semibold tracking-tight">{t("downloads.title")}</h1>
      {list.length === 0 ? (
        <p className="text-sm" style={{ color: "var(--text-secondary)" }} data-testid="no-tasks">
          {t("downloads.emptyTitle")}
        </p>
      ) : (
        <ul className="m-0 grid list-none gap-2.5 p-0" data-testid="tasks">
          {list.map((task) => (
            <TaskRow key={task.id} task={task} />
          ))}
        </ul>
      )}
    </div>
  );
}

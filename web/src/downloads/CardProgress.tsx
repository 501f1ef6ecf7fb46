// A card's progress: the bar, the percentage, the sizes, the speed and the time left.
import { useTranslation } from "react-i18next";
import { ProgressBar, type ProgressTone } from "../components/ui/progress";
import { isolate } from "../lib/bidi";
import { formatBytes, formatEta, formatPercent, formatSpeed } from "../lib/format";
import { isFailed, progressPercent, type CardTask } from "./logic";

function toneOf(status: unknown): ProgressTone {
  if (status === "Paused") return "muted";
  if (isFailed(status)) return "error";
  if (status === "Completed") return "success";
  return "accent";
}

export function CardProgress({ task }: { task: CardTask }) {
  const { t } = useTranslation();
  const { status } = task;
  // A completed file holds every byte, whatever the last (throttled) progress event said.
  const downloaded = status === "Completed" ? Math.max(task.downloaded_size, task.total_size) : task.downloaded_size;
  const percent = progressPercent(downloaded, task.total_size);
  return (
    <div className="mt-3">
      <div className="flex items-center gap-2">
        <ProgressBar className="flex-1" value={percent} tone={toneOf(status)} dimmed={status === "Paused"} barProps={{ "data-testid": "card-bar" }} />
        <span className="w-10 text-end text-[11px] tabular-nums" data-testid="card-percent">
          {formatPercent(percent)}
        </span>
      </div>
      <div className="mt-1 flex flex-wrap gap-3 text-[11px] text-muted-foreground" data-testid="card-sizes">
        <span dir="auto" data-testid="card-size-pair">
          {formatBytes(downloaded)} / {formatBytes(task.total_size)}
        </span>
        {task.speed > 0 ? (
          <span dir="auto" className="text-[var(--accent)] opacity-70" data-testid="card-speed">
            {formatSpeed(Math.round(task.speed))}
          </span>
        ) : null}
        {task.eta_secs != null && task.eta_secs !== 0 ? (
          <span data-testid="card-eta">{t("downloadCard.eta", { time: isolate(formatEta(task.eta_secs)) })}</span>
        ) : null}
        {status === "Completed" ? <span className="font-medium text-[var(--success)]">{t("downloadCard.completed")}</span> : null}
      </div>
    </div>
  );
}

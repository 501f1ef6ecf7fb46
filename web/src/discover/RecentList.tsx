// The repositories fetched before, under the repository field while it has the focus.
import { useTranslation } from "react-i18next";
import { Clock, Search } from "lucide-react";
import { PlainButton } from "../components/ui/plain-button";
import { shownText } from "../lib/bidi";
import { useUiStore } from "../stores/uiStore";

export function RecentList({ onPick, onCleared }: { onPick: (id: string) => void; onCleared: () => void }) {
  const { t } = useTranslation();
  const recentRepos = useUiStore((s) => s.recentRepos);
  const clearRecentRepos = useUiStore((s) => s.clearRecentRepos);
  if (recentRepos.length === 0) return null;
  return (
    <div
      className="popover-shadow absolute inset-x-0 top-full z-50 mt-1 overflow-hidden rounded-[var(--radius-md)] border border-[var(--border-default)] bg-[var(--bg-elevated)]"
      data-testid="recent-list"
    >
      <div className="flex items-center gap-2 border-b border-[var(--border-subtle)] px-3 py-2 text-xs text-[var(--text-muted)]">
        <Clock className="h-3.5 w-3.5" />
        <span className="flex-1">{t("repoInput.recentRepositories")}</span>
        <PlainButton
          className="rounded px-1.5 py-0.5 text-xs text-[var(--text-muted)] hover:bg-[var(--bg-hover)] hover:text-[var(--text-secondary)]"
          onMouseDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            clearRecentRepos();
            onCleared();
          }}
        >
          {t("repoInput.recentClear")}
        </PlainButton>
      </div>
      {recentRepos.map((id) => (
        <PlainButton
          key={id}
          className="flex w-full items-center gap-2 px-3 py-2 text-start text-sm text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]"
          onClick={() => onPick(id)}
        >
          <Search className="h-3 w-3 shrink-0" />
          <span className="truncate" dir="ltr">
            {shownText(id)}
          </span>
        </PlainButton>
      ))}
    </div>
  );
}

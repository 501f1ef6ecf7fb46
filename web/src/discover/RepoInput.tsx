// The repository field: the identifier or address typed, the recent repositories under it, the
// source line and the listing's message.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { AlertCircle, Loader2, Search } from "lucide-react";
import type { HubTreeEntry } from "../lib/api";
import { Button } from "../components/ui/button";
import { Input } from "../components/ui/input";
import { useUiStore } from "../stores/uiStore";
import { RecentList } from "./RecentList";
import { SourceLine } from "./SourceLine";
import { useRepoListing } from "./useRepoListing";

export interface RepoInputProps {
  onFilesLoaded: (files: HubTreeEntry[], repoId: string) => void;
  externalRepoId: string;
}

export function RepoInput({ onFilesLoaded, externalRepoId }: RepoInputProps) {
  const { t } = useTranslation();
  const hasRecent = useUiStore((s) => s.recentRepos.length > 0);
  const listing = useRepoListing(onFilesLoaded, externalRepoId);
  const { text, setText, loading, message } = listing;
  const [recentOpen, setRecentOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);

  const submit = async () => {
    if (await listing.submit()) setRecentOpen(false);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      if (!loading) void submit();
    }
  };

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (rootRef.current && !rootRef.current.contains(e.target as Node)) setRecentOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, []);

  return (
    <div ref={rootRef} className="relative flex flex-col gap-2" data-testid="repo-input">
      <div className="flex gap-2">
        <div className="relative flex flex-1 items-center">
          <Search className="pointer-events-none absolute start-3 z-10 h-4 w-4 text-[var(--text-muted)]" />
          <Input
            iconStart
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={onKeyDown}
            onFocus={() => hasRecent && setRecentOpen(true)}
            placeholder={t("repoInput.placeholder")}
            data-testid="repo-field"
            spellCheck={false}
          />
          {recentOpen && (
            <RecentList
              onPick={(id) => {
                setRecentOpen(false);
                listing.pick(id);
              }}
              onCleared={() => setRecentOpen(false)}
            />
          )}
        </div>
        <Button ripple onClick={() => void submit()} disabled={loading || text.trim() === ""} data-testid="get-files">
          {loading ? (
            <>
              <Loader2 className="animate-spin" />
              {t("repoInput.fetching")}
            </>
          ) : (
            t("repoInput.getFiles")
          )}
        </Button>
      </div>
      <SourceLine listing={listing} />
      {message && (
        <div className="flex items-start gap-1.5 text-sm text-[var(--error)]" data-testid="repo-message">
          <AlertCircle className="mt-0.5 h-4 w-4 shrink-0" />
          <div className="flex min-w-0 flex-col">
            <span>{message.text}</span>
            {message.detail && (
              <span className="text-xs text-[var(--text-muted)] [overflow-wrap:anywhere]" dir="auto" data-testid="repo-message-detail">
                {/* Already shown safely: its direction controls are marks, its own isolates kept. */}
                {message.detail}
              </span>
            )}
          </div>
        </div>
      )}
    </div>
  );
}

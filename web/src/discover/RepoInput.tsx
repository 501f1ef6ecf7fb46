import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { AlertCircle, Clock, Globe, Loader2, Search, Shield } from "lucide-react";
import { fetchRepoFiles, type HubTreeEntry } from "../lib/api";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { Input } from "../components/ui/input";
import { useConfiguredHub } from "../stores/configuredHub";
import { useSettingsStore } from "../stores/settingsStore";
import { toast } from "../stores/toastStore";
import { useUiStore } from "../stores/uiStore";
import { chooseSources, isAuthError, listingErrorKeys, listingErrorKind, rejectionText, repoIdOf } from "./parseRepoInput";
import { isolateLtr, shownText } from "../lib/bidi";
import { HUB_HOST } from "../lib/hub";
import { failureMessage } from "../lib/errors";
import { FileTableModule } from "./fileTableModule";

/** The moment a listing's answer reached the page (read by the listing benchmark). */
const LISTING_ANSWER_MARK = "discover-listing-answer";

interface Message {
  text: string;
  /** The native side's own words, shown under a translated message. */
  detail?: string;
}

export interface RepoInputProps {
  onFilesLoaded: (files: HubTreeEntry[], repoId: string) => void;
  externalRepoId: string;
}

export function RepoInput({ onFilesLoaded, externalRepoId }: RepoInputProps) {
  const { t } = useTranslation();
  const hfToken = useSettingsStore((s) => s.hfToken);
  const mirrorUrl = useSettingsStore((s) => s.mirrorUrl);
  const proxyEnabled = useSettingsStore((s) => s.proxyEnabled);
  const hub = useConfiguredHub((s) => s.url);
  const recentRepos = useUiStore((s) => s.recentRepos);
  const addRecentRepo = useUiStore((s) => s.addRecentRepo);
  const clearRecentRepos = useUiStore((s) => s.clearRecentRepos);

  const [text, setText] = useState("");
  const [loading, setLoading] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const [recentOpen, setRecentOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  const running = useRef(0);
  // Only the last fetch asked for may fill the table: an earlier, slower answer is dropped.
  const fetchSeq = useRef(0);
  // The identifier this component itself just handed to the page: it comes back as
  // `externalRepoId` and must not be fetched a second time.
  const handedOn = useRef<string | null>(null);

  const { primarySource, host, isPublicMirror } = useMemo(() => chooseSources(mirrorUrl, proxyEnabled, hub), [mirrorUrl, proxyEnabled, hub]);

  const fetchRepo = useCallback(
    async (id: string) => {
      running.current += 1;
      void FileTableModule.load().catch(() => {}); // tried again when the listing is shown
      const seq = ++fetchSeq.current;
      const current = () => seq === fetchSeq.current;
      setLoading(true);
      setMessage(null);
      const token = hfToken === "" ? null : hfToken;
      const loaded = (files: HubTreeEntry[]) => {
        performance.mark(LISTING_ANSWER_MARK);
        handedOn.current = id;
        addRecentRepo(id);
        onFilesLoaded(Array.isArray(files) ? files : [], id);
      };
      try {
        try {
          const files = await fetchRepoFiles(id, primarySource, token);
          if (current()) loaded(files);
          return;
        } catch (first) {
          if (!current()) return;
          const firstText = rejectionText(first);
          if (isAuthError(first)) {
            toast({
              description: t(hfToken !== "" ? "discover.tokenInvalid" : "discover.privateRepoNoToken"),
              variant: "destructive",
              duration: 4000,
            });
            // With a token set, the advice to set one does not fit: that token lacks access.
            setMessage({ text: t(hfToken !== "" ? "repoInput.errorNoAccess" : "repoInput.errorPrivateRepo"), detail: failureMessage(firstText, t) });
            return;
          }
          const kind = listingErrorKind(firstText);
          setMessage(kind === "other" ? { text: failureMessage(firstText, t) } : { text: t(listingErrorKeys[kind]), detail: failureMessage(firstText, t) });
        }
      } finally {
        running.current -= 1;
        setLoading(running.current > 0);
      }
    },
    [hfToken, primarySource, addRecentRepo, onFilesLoaded, t],
  );

  const submit = async () => {
    const trimmed = text.trim();
    if (trimmed === "") return;
    await fetchRepo(repoIdOf(trimmed));
    setRecentOpen(false);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      if (!loading) void submit();
    }
  };

  const pickRecent = (id: string) => {
    setText(id);
    setRecentOpen(false);
    void fetchRepo(id);
  };

  // A repository given from outside (the one last shown, or picked in the model library):
  // fill an empty field and fetch it when it is a plain identifier.
  const textRef = useRef(text);
  textRef.current = text;
  useEffect(() => {
    if (externalRepoId === "" || externalRepoId === handedOn.current) return;
    if (textRef.current === "") setText(externalRepoId);
    if (repoIdOf(externalRepoId) === externalRepoId && running.current === 0) void fetchRepo(externalRepoId);
    // Only a new identifier starts this; setting changes do not fetch again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [externalRepoId]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (rootRef.current && !rootRef.current.contains(e.target as Node)) setRecentOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, []);

  const showRecent = recentOpen && recentRepos.length > 0;
  const sourceLabel = isPublicMirror ? t("repoInput.sourceLabels.hfMirror") : host;
  // The public hub keeps the texts that name it as they stand (the first frame shows them).
  const onPublicHub = host === HUB_HOST;

  return (
    <div ref={rootRef} className="relative flex flex-col gap-2" data-testid="repo-input">
      <div className="flex gap-2">
        <div className="relative flex flex-1 items-center">
          <Search className="pointer-events-none absolute start-3 z-10 h-4 w-4 text-[var(--text-muted)]" />
          <Input
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={onKeyDown}
            onFocus={() => recentRepos.length > 0 && setRecentOpen(true)}
            placeholder={t("repoInput.placeholder")}
            // Room for the search icon; a style, not a class, so the field's own classes need no merge.
            style={{ paddingInlineStart: "calc(var(--spacing) * 9)" }}
            data-testid="repo-field"
            spellCheck={false}
          />
          {showRecent && (
            <div
              className="absolute inset-x-0 top-full z-50 mt-1 overflow-hidden rounded-[var(--radius-md)] border border-[var(--border-default)] bg-[var(--bg-elevated)]"
              style={{ boxShadow: "0 8px 24px rgba(0,0,0,0.5)" }}
              data-testid="recent-list"
            >
              <div className="flex items-center gap-2 border-b border-[var(--border-subtle)] px-3 py-2 text-xs text-[var(--text-muted)]">
                <Clock className="h-3.5 w-3.5" />
                <span className="flex-1">{t("repoInput.recentRepositories")}</span>
                <button
                  type="button"
                  className="rounded px-1.5 py-0.5 text-xs text-[var(--text-muted)] hover:bg-[var(--bg-hover)] hover:text-[var(--text-secondary)]"
                  onMouseDown={(e) => e.stopPropagation()}
                  onClick={(e) => {
                    e.stopPropagation();
                    clearRecentRepos();
                    setRecentOpen(false);
                  }}
                >
                  {t("repoInput.recentClear")}
                </button>
              </div>
              {recentRepos.map((id) => (
                <button
                  key={id}
                  type="button"
                  className="flex w-full items-center gap-2 px-3 py-2 text-start text-sm text-[var(--text-secondary)] hover:bg-[var(--bg-hover)]"
                  onClick={() => pickRecent(id)}
                >
                  <Search className="h-3 w-3 shrink-0" />
                  <span className="truncate" dir="ltr">
                    {shownText(id)}
                  </span>
                </button>
              ))}
            </div>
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
      <div className="flex min-h-[20px] items-center gap-1.5 text-xs text-[var(--text-muted)]" data-testid="source-line">
        {proxyEnabled ? (
          <>
            <Shield className="h-3.5 w-3.5" />
            {onPublicHub ? t("repoInput.proxyEnabled") : t("repoInput.proxyEnabledHost", { host: isolateLtr(host) })}
          </>
        ) : primarySource !== null ? (
          <>
            <Globe className="h-3.5 w-3.5" />
            {t("repoInput.usingMirror")}
            <Badge variant="outline" dir="ltr">
              {shownText(sourceLabel)}
            </Badge>
          </>
        ) : (
          <>
            <Globe className="h-3.5 w-3.5" />
            {onPublicHub ? t("repoInput.source") : t("repoInput.sourceHost", { host: isolateLtr(host) })}
          </>
        )}
      </div>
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

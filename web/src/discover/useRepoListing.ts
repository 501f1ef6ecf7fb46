// The repository field's listing: the text typed, the fetch from the source in use, the message
// under the field, and a repository handed in from outside.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import { fetchRepoFiles, type HubTreeEntry } from "../lib/api";
import { failureMessage } from "../lib/errors";
import { useConfiguredHub } from "../stores/configuredHub";
import { useSettingsStore } from "../stores/settingsStore";
import { toast } from "../stores/toastStore";
import { useUiStore } from "../stores/uiStore";
import { FileTableModule } from "./fileTableModule";
import { chooseSources, isAuthError, listingErrorKeys, listingErrorKind, rejectionText, repoIdOf } from "./parseRepoInput";

/** The moment a listing's answer reached the page (read by the listing benchmark). */
const LISTING_ANSWER_MARK = "discover-listing-answer";

export interface ListingMessage {
  text: string;
  /** The native side's own words, shown under a translated message. */
  detail?: string;
}

/** What the field says of a refused listing; a refusal of the token is a toast too. */
function refusalMessage(e: unknown, hasToken: boolean, t: TFunction): ListingMessage {
  const text = rejectionText(e);
  if (isAuthError(e)) {
    toast({ description: t(hasToken ? "discover.tokenInvalid" : "discover.privateRepoNoToken"), variant: "destructive", duration: 4000 });
    // With a token set, the advice to set one does not fit: that token lacks access.
    return { text: t(hasToken ? "repoInput.errorNoAccess" : "repoInput.errorPrivateRepo"), detail: failureMessage(text, t) };
  }
  const kind = listingErrorKind(text);
  return kind === "other" ? { text: failureMessage(text, t) } : { text: t(listingErrorKeys[kind]), detail: failureMessage(text, t) };
}

export function useRepoListing(onFilesLoaded: (files: HubTreeEntry[], repoId: string) => void, externalRepoId: string) {
  const { t } = useTranslation();
  const hfToken = useSettingsStore((s) => s.hfToken);
  const mirrorUrl = useSettingsStore((s) => s.mirrorUrl);
  const proxyEnabled = useSettingsStore((s) => s.proxyEnabled);
  const hub = useConfiguredHub((s) => s.url);
  const addRecentRepo = useUiStore((s) => s.addRecentRepo);

  const [text, setText] = useState("");
  const [loading, setLoading] = useState(false);
  const [message, setMessage] = useState<ListingMessage | null>(null);
  const running = useRef(0);
  // Only the last fetch asked for may fill the table: an earlier, slower answer is dropped.
  const fetchSeq = useRef(0);
  // The identifier this hook itself just handed to the page: it comes back as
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
      try {
        const files = await fetchRepoFiles(id, primarySource, hfToken === "" ? null : hfToken);
        if (!current()) return;
        performance.mark(LISTING_ANSWER_MARK);
        handedOn.current = id;
        addRecentRepo(id);
        onFilesLoaded(Array.isArray(files) ? files : [], id);
      } catch (e) {
        if (current()) setMessage(refusalMessage(e, hfToken !== "", t));
      } finally {
        running.current -= 1;
        setLoading(running.current > 0);
      }
    },
    [hfToken, primarySource, addRecentRepo, onFilesLoaded, t],
  );

  /** Fetches the typed repository; false when the field holds nothing to fetch. */
  const submit = async () => {
    const trimmed = text.trim();
    if (trimmed === "") return false;
    await fetchRepo(repoIdOf(trimmed));
    return true;
  };

  /** Puts `id` in the field and fetches it. */
  const pick = (id: string) => {
    setText(id);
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

  return { text, setText, loading, message, proxyEnabled, primarySource, host, isPublicMirror, submit, pick };
}

export type RepoListing = ReturnType<typeof useRepoListing>;

// The Discover page: the repository field, its listing and the file table.
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Search } from "lucide-react";
import { Card, CardContent, CardHeader, CardTitle } from "../components/ui/card";
import { Filled } from "../components/ui/filled";
import { loadDownloadTasks } from "../stores/downloadStore";
import { useSettingsStore } from "../stores/settingsStore";
import { useUiStore } from "../stores/uiStore";
import { TableFontsWarmup } from "./TableFontsWarmup";
import type { HubTreeEntry } from "../lib/api";
import { RepoInput } from "./RepoInput";
import { shownText } from "../lib/bidi";
import { FileTableModule as FileTable } from "./fileTableModule";

export function DiscoverPage() {
  const { t } = useTranslation();
  const discoverRepoId = useUiStore((s) => s.discoverRepoId);
  const discoverFiles = useUiStore((s) => s.discoverFiles);
  const setDiscoverState = useUiStore((s) => s.setDiscoverState);
  const saveRepoSnapshot = useUiStore((s) => s.saveRepoSnapshot);
  const setPage = useUiStore((s) => s.setPage);
  const mirrorUrl = useSettingsStore((s) => s.mirrorUrl);

  // A repository picked elsewhere (the model library): show its last listing at once, or at
  // least name it, so the input fetches it; then forget the request. The input waits for this,
  // so that it never starts on the repository shown before.
  const [restored, setRestored] = useState(() => !useUiStore.getState().pendingRepoId);
  useEffect(() => {
    const { pendingRepoId, getRepoSnapshot, setPendingRepoId } = useUiStore.getState();
    if (pendingRepoId) {
      const snapshot = getRepoSnapshot(pendingRepoId);
      setDiscoverState(pendingRepoId, snapshot ? snapshot.files : []);
      setPendingRepoId(null);
    }
    setRestored(true);
  }, [setDiscoverState]);

  const onFilesLoaded = useCallback(
    (files: HubTreeEntry[], repoId: string) => {
      saveRepoSnapshot(repoId, files);
      setDiscoverState(repoId, files);
    },
    [saveRepoSnapshot, setDiscoverState],
  );

  const hasFiles = discoverFiles.length > 0;
  useEffect(() => {
    if (hasFiles) void FileTable.load();
  }, [hasFiles]);

  const onDownloadStart = useCallback(() => {
    setPage("downloads");
    // The batch's tasks (those started before a refusal too) come from the native list.
    void loadDownloadTasks();
  }, [setPage]);

  return (
    <div className="flex flex-col gap-6" data-testid="discover-page">
      <h1 className="text-2xl font-bold tracking-tight">{t("discover.title")}</h1>
      {restored && <RepoInput onFilesLoaded={onFilesLoaded} externalRepoId={discoverRepoId} />}
      {discoverRepoId === "" && discoverFiles.length === 0 && (
        <div className="flex flex-col items-center gap-3 py-16 text-center text-[var(--text-muted)]" data-testid="discover-empty">
          <Search className="h-12 w-12 opacity-40" />
          <div className="text-base text-[var(--text-secondary)]">{t("discover.emptyTitle")}</div>
          <div className="max-w-lg text-xs">{t("discover.emptyHint")}</div>
        </div>
      )}
      {discoverFiles.length > 0 && discoverRepoId !== "" && (
        <div className="-mt-3 text-xs text-[var(--text-muted)]" data-testid="repo-line">
          <Filled
            k="format.separated"
            parts={{
              first: (
                <Filled
                  k="format.labelValue"
                  values={{ label: t("discover.repositoryLabel") }}
                  parts={{
                    value: (
                      <bdi dir="ltr" className="font-mono text-[var(--text-secondary)]">
                        {shownText(discoverRepoId)}
                      </bdi>
                    ),
                  }}
                />
              ),
              second: t("discover.filesCount", { count: discoverFiles.length }),
            }}
          />
        </div>
      )}
      {discoverFiles.length === 0 && <TableFontsWarmup />}
      {discoverFiles.length > 0 && (
        <Card>
          <CardHeader>
            <CardTitle>{t("discover.filesCardTitle")}</CardTitle>
          </CardHeader>
          <CardContent>
            <FileTable.Show files={discoverFiles} repoId={discoverRepoId} mirrorUrl={mirrorUrl} onDownloadStart={onDownloadStart} />
          </CardContent>
        </Card>
      )}
    </div>
  );
}

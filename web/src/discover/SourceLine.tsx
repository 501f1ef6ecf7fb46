// The line under the repository field: where the listing comes from (the hub in use, a mirror
// or the proxy).
import { useTranslation } from "react-i18next";
import { Globe, Shield } from "lucide-react";
import { Badge } from "../components/ui/badge";
import { isolateLtr, shownText } from "../lib/bidi";
import { HUB_HOST } from "../lib/hub";
import type { RepoListing } from "./useRepoListing";

export function SourceLine({ listing: { proxyEnabled, primarySource, host, isPublicMirror } }: { listing: RepoListing }) {
  const { t } = useTranslation();
  const sourceLabel = isPublicMirror ? t("repoInput.sourceLabels.hfMirror") : host;
  // The public hub keeps the texts that name it as they stand (the first frame shows them).
  const onPublicHub = host === HUB_HOST;
  return (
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
  );
}

// The model library page: the catalogue's models and their download.
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Download, Search, Sparkles } from "lucide-react";
import { useUiStore } from "../stores/uiStore";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../components/ui/card";
import { Input } from "../components/ui/input";
import { formatStoredSize } from "../lib/format";
import { readModelList, tagChips, visibleModels, type CuratedModel } from "./catalog";

export function LibraryPage() {
  const { t } = useTranslation();
  const setPendingRepoId = useUiStore((s) => s.setPendingRepoId);
  const setPage = useUiStore((s) => s.setPage);
  // The list travels inside the page, so it is there for the first render (read afresh at each
  // visit); loading it in an effect would show "no match" for a frame before the cards.
  const [models] = useState<CuratedModel[]>(readModelList);
  const [search, setSearch] = useState("");
  const [tag, setTag] = useState<string | null>(null);

  const chips = useMemo(() => tagChips(models), [models]);
  const visible = useMemo(() => visibleModels(models, search, tag), [models, search, tag]);

  const oneClick = (repoId: string) => {
    setPendingRepoId(repoId);
    setPage("discover");
  };

  return (
    <div className="flex flex-col gap-4" data-testid="library-page">
      <h1 className="text-[20px] font-bold">{t("kelMarket.title")}</h1>
      <div className="relative">
        <Search className="pointer-events-none absolute start-3 top-1/2 h-4 w-4 text-[var(--text-muted)] [transform:translateY(-50%)]" />
        <Input
          iconStart
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          placeholder={t("kelMarket.searchPlaceholder")}
          data-testid="library-search"
        />
      </div>
      <div className="flex flex-wrap items-center gap-1.5" data-testid="library-chips">
        {chips.map((c) => (
          <Badge
            key={c}
            variant={c === tag ? "default" : "outline"}
            className="cursor-pointer text-[11px]"
            onClick={() => setTag(c === tag ? null : c)}
            data-testid="library-chip"
            data-selected={c === tag ? "true" : "false"}
          >
            {c}
          </Badge>
        ))}
        {tag !== null && (
          <Button variant="ghost" size="sm" className="h-5 px-2 text-[10px]" onClick={() => setTag(null)} data-testid="library-clear-tag">
            {t("kelMarket.clearTag")}
          </Button>
        )}
      </div>
      <div className="grid grid-cols-1 gap-4 md:grid-cols-2 lg:grid-cols-3">
        {visible.map((m) => (
          <Card key={m.repoId} className="relative flex flex-col overflow-hidden" data-testid="library-card" data-repo-id={m.repoId}>
            {m.recommended && (
              <div
                className="absolute end-0 top-0 flex items-center gap-1 rounded-es-md px-2 py-0.5 text-[10px] font-medium bg-[var(--accent)] text-[var(--accent-foreground)]"
                data-testid="library-ribbon"
              >
                <Sparkles className="h-3 w-3" />
                {t("kelMarket.recommended")}
              </div>
            )}
            <CardHeader className="pb-2">
              <CardTitle className="pe-20 text-sm font-semibold">
                <bdi dir="ltr">{m.name}</bdi>
              </CardTitle>
              <CardDescription muted className="line-clamp-2 text-xs">
                {/* The list's descriptions are English: kept in their own direction. */}
                <bdi dir="auto">{m.description}</bdi>
              </CardDescription>
            </CardHeader>
            <CardContent className="flex flex-1 flex-col justify-between gap-3">
              <div className="flex flex-wrap gap-1">
                {m.tags.map((tg) => (
                  <Badge key={tg} variant="secondary" className="px-1.5 text-[10px]">
                    {tg}
                  </Badge>
                ))}
              </div>
              <div className="flex flex-col gap-1">
                <span className="text-[10px] text-[var(--text-muted)]">{t("kelMarket.quantizations")}</span>
                <div className="flex flex-wrap gap-1">
                  {m.quantizations.map((q) => (
                    <Badge key={q} variant="outline" className="h-4 px-1 text-[9px]" dir="ltr">
                      {q}
                    </Badge>
                  ))}
                </div>
              </div>
              <div className="flex items-center justify-between border-t border-[var(--border-subtle)] pt-1">
                <span className="text-xs text-[var(--text-muted)]" dir="auto" data-testid="library-size">
                  {formatStoredSize(m.size)}
                </span>
                <Button size="sm" className="h-7 text-xs [&_svg]:size-3" onClick={() => oneClick(m.repoId)} data-testid="library-one-click">
                  <Download className="h-3 w-3" />
                  {t("kelMarket.oneClick")}
                </Button>
              </div>
            </CardContent>
          </Card>
        ))}
      </div>
      {visible.length === 0 && (
        <div className="flex flex-col items-center gap-2 py-24 text-[var(--text-muted)]" data-testid="library-no-match">
          <Search className="h-8 w-8" />
          <span className="text-sm">{t("kelMarket.noMatch")}</span>
        </div>
      )}
    </div>
  );
}

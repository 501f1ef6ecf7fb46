import { useEffect, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { Copy, Minus, Square, X } from "lucide-react";
import { appWindow, invoke } from "../lib/bridge";
import { pageTitleKey } from "../layout/PageSwitch";
import { useUiStore } from "../stores/uiStore";
import { surfaceStyles } from "../theme";

// A plain title bar until the full one (menu, dialogs) replaces it.
export function TitleBar() {
  const { t } = useTranslation();
  const [maximized, setMaximized] = useState(false);
  const currentPage = useUiStore((s) => s.currentPage);
  const titleKey = pageTitleKey(currentPage);

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    const refresh = () => appWindow.isMaximized().then((m) => !gone && setMaximized(m), () => {});
    void refresh();
    appWindow.onResized(() => void refresh()).then(
      (u) => (gone ? u() : (unlisten = u)),
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0 || e.detail !== 1) return;
    invoke("start_window_drag").catch(() => {});
  };
  const stop = (e: MouseEvent) => e.stopPropagation();
  const btn = "flex h-full w-11 cursor-pointer items-center justify-center border-0 bg-transparent text-[var(--text-secondary)] hover:bg-[var(--bg-hover)] hover:text-[var(--text-primary)]";

  return (
    <header
      className="titlebar flex h-10 shrink-0 select-none items-center gap-2.5 border-0 border-b border-solid ps-3"
      style={surfaceStyles.titlebar}
      onMouseDown={onMouseDown}
      onDoubleClick={() => appWindow.toggleMaximize().catch(() => {})}
    >
      <img className="size-5" src="/icon.png" alt="" draggable={false} />
      <span className="text-[13px] font-semibold">{t("app.title")}</span>
      <span className="flex-1 truncate text-[13px] text-[var(--text-secondary)]" data-testid="page-title">
        {titleKey ? t(titleKey) : ""}
      </span>
      <div className="flex h-full" onMouseDown={stop} onDoubleClick={stop}>
        <button type="button" className={btn} aria-label={t("titlebar.minimize")} onClick={() => appWindow.minimize().catch(() => {})}>
          <Minus className="size-4" />
        </button>
        <button
          type="button"
          className={btn}
          aria-label={maximized ? t("titlebar.restore") : t("titlebar.maximize")}
          onClick={() => appWindow.toggleMaximize().catch(() => {})}
        >
          {maximized ? <Copy className="size-3.5" /> : <Square className="size-3.5" />}
        </button>
        <button
          type="button"
          className={btn + " hover:bg-[#c42b1c] hover:text-white"}
          aria-label={t("titlebar.close")}
          onClick={() => invoke("exit_app").catch(() => {})}
        >
          <X className="size-4" />
        </button>
      </div>
    </header>
  );
}

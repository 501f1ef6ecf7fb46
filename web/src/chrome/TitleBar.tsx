// The title bar: the page's title, the window's buttons and the menu's button, and the window drag.
import { useEffect, useRef, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { Maximize2, Menu, Minus, X } from "lucide-react";
import { exitApp, startWindowDrag } from "../lib/api";
import { appWindow } from "../lib/bridge";
import { useUiStore } from "../stores/uiStore";
import { pageTitleKey } from "./pageTitles";
import { later } from "../lib/later";
import { DragHold, inNoDragRegion } from "./dragHold";
import { MENU_BUTTON_CLASS } from "./menuButton";
import { PlainButton } from "../components/ui/plain-button";

// The menu and its dialogs are closed in the first frame: their module comes after it.
const MenuAndDialogs = later(() => import("./TitleMenuAndDialogs").then((m) => m.TitleMenuAndDialogs));

/**
 * The menu's button until the menu's module is there: a press (pointer, or Enter, Space or Down)
 * asks for the module and opens the menu once it has come.
 */
function MenuButtonBeforeMenu({ onPress }: { onPress(): void }) {
  const { t } = useTranslation();
  const label = t("titlebar.menu");
  return (
    <PlainButton
      className={MENU_BUTTON_CLASS}
      title={label}
      aria-label={label}
      aria-haspopup="menu"
      onPointerDown={(e) => e.button === 0 && onPress()}
      onKeyDown={(e) => (e.key === "Enter" || e.key === " " || e.key === "ArrowDown") && (e.preventDefault(), onPress())}
      onClick={(e) => e.stopPropagation()}
      data-testid="menu-button"
    >
      <Menu size={16} />
    </PlainButton>
  );
}

// Hover colours of the window buttons win over their inline colour; an open menu trigger shows
// no outline or shadow (only in the title bar: the page's selects keep their focus ring open).
// The window buttons show a focus ring only for keyboard focus, and a press of the mouse does not
// focus them at all (after a minimise and a restore the engine would otherwise ring the button).
const WINDOW_BUTTON_CSS = `
.win-btn{width:36px;height:28px;border-radius:6px;background:transparent;border:none;display:inline-flex;
align-items:center;justify-content:center;cursor:pointer;transition:all .15s ease-out;color:var(--text-secondary)}
.win-btn:hover{background:var(--accent-subtle)!important;color:var(--accent)!important}
.win-btn.close-btn:hover{background:rgba(239,68,68,.15)!important;color:var(--error)!important}
.titlebar button[data-state="open"]{outline:none!important;box-shadow:none!important}
.win-btn:focus{outline:none}
.win-btn:focus-visible{outline:2px solid var(--accent);outline-offset:-2px}
`;

export function TitleBar() {
  const { t } = useTranslation();
  const currentPage = useUiStore((s) => s.currentPage);
  const [maximized, setMaximized] = useState(false);
  const [menuPressed, setMenuPressed] = useState(false);

  // Kept outside rendering: the pending hold timer changes nothing on screen.
  const drag = useRef<DragHold | null>(null);
  if (!drag.current) {
    drag.current = new DragHold({
      startDrag: () => void startWindowDrag().catch(() => {}),
      toggleMaximize: () => void appWindow.toggleMaximize().catch(() => {}),
    });
  }

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    const refresh = () =>
      appWindow.isMaximized().then(
        (m) => !gone && setMaximized(m),
        () => {},
      );
    refresh();
    appWindow.onResized(refresh).then(
      (u) => (gone ? u() : (unlisten = u)),
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  const titleKey = pageTitleKey(currentPage);
  const title = titleKey ? t(titleKey) : "";
  // Each button's name once, for its tooltip and its label.
  const minimizeText = t("titlebar.minimize");
  const maximizeText = maximized ? t("titlebar.restore") : t("titlebar.maximize");
  const closeText = t("titlebar.close");

  const stop = (e: MouseEvent) => e.stopPropagation();
  const keepFocus = (e: MouseEvent) => e.preventDefault();
  // The menu's list and the dialogs are drawn elsewhere in the document, yet their mouse events
  // still reach this handler through the component tree: only presses on the bar itself count.
  const excluded = (e: MouseEvent) => !(e.target instanceof Node && e.currentTarget.contains(e.target)) || inNoDragRegion(e.target);

  return (
    <header
      className="titlebar relative z-20 flex h-14 shrink-0 select-none items-center border-0 border-b border-solid border-b-[var(--border-subtle)] bg-[var(--bg-deepest)] px-4 text-[var(--text-primary)]"
      data-drag-region="true"
      onMouseDown={(e) => drag.current!.press(e.button, excluded(e))}
      onMouseUp={() => drag.current!.cancel()}
      onMouseLeave={() => drag.current!.cancel()}
      onDoubleClick={(e) => drag.current!.doubleClick(e.button, excluded(e))}
    >
      <style>{WINDOW_BUTTON_CSS}</style>
      <div className="flex items-center gap-2" data-drag-region="false">
        <img src="/icon.png" alt="" width={24} height={24} draggable={false} className="h-6 w-6" />
        <span className="text-sm font-semibold">{t("app.title")}</span>
      </div>
      <div
        className="titlebar-title pointer-events-none absolute left-1/2 text-sm font-medium text-[var(--text-secondary)] [transform:translateX(-50%)]"
        data-drag-region="true"
        data-testid="page-title"
      >
        {title}
      </div>
      <div className="h-full flex-1" data-drag-region="true" data-testid="titlebar-spacer" />
      <div className="flex items-center gap-1" data-drag-region="false">
        <MenuAndDialogs.Show
          openMenu={menuPressed}
          fallback={
            <MenuButtonBeforeMenu
              onPress={() => {
                setMenuPressed(true);
                void MenuAndDialogs.load();
              }}
            />
          }
        />
        <PlainButton
          className="win-btn min-btn"
          onMouseDown={keepFocus}
          title={minimizeText}
          aria-label={minimizeText}
          onClick={(e) => {
            stop(e);
            appWindow.minimize().catch(() => {});
          }}
        >
          <Minus size={14} />
        </PlainButton>
        <PlainButton
          className="win-btn max-btn"
          onMouseDown={keepFocus}
          title={maximizeText}
          aria-label={maximizeText}
          data-maximized={maximized ? "true" : "false"}
          onClick={(e) => {
            stop(e);
            appWindow.toggleMaximize().catch(() => {});
          }}
        >
          <Maximize2
            size={12}
            className={maximized ? "[transition:transform_.2s_ease-out] [transform:rotate(180deg)]" : "[transition:transform_.2s_ease-out] [transform:none]"}
          />
        </PlainButton>
        <PlainButton
          className="win-btn close-btn"
          onMouseDown={keepFocus}
          title={closeText}
          aria-label={closeText}
          onClick={(e) => {
            stop(e);
            exitApp().catch(() => {});
          }}
        >
          <X size={14} />
        </PlainButton>
      </div>
    </header>
  );
}

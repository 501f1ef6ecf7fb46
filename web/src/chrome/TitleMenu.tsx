// The title bar's menu: language, the maker's pages, import, update check, feedback and about.
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { useTranslation } from "react-i18next";
import type { ReactNode } from "react";
import { ExternalLink, FileDown, Globe, Info, Menu, MessageSquare, RefreshCw } from "lucide-react";
import { opener } from "../lib/bridge";
import { useSettingsStore } from "../stores/settingsStore";
import { MAKER_HOME_MENU, MAKER_HUB_PAGE } from "./links";
import { languageToggle } from "./languageToggle";
import { MENU_BUTTON_CLASS } from "./menuButton";
import { PlainButton } from "../components/ui/plain-button";

interface Props {
  /** Open from the start (its button was pressed while the menu's module was still loading). */
  defaultOpen?: boolean;
  onImport(): void;
  onCheckUpdate(): void;
  onFeedback(): void;
  onAbout(): void;
}

function Item({ icon, children, onSelect, testId }: { icon: ReactNode; children: ReactNode; onSelect(): void; testId: string }) {
  return (
    <DropdownMenu.Item
      className="flex cursor-default select-none items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-none data-[disabled]:pointer-events-none data-[disabled]:opacity-50 text-[var(--text-primary)] data-[highlighted]:bg-[var(--accent)]"
      onSelect={onSelect}
      data-testid={testId}
    >
      <span className="flex h-4 w-4 shrink-0 items-center justify-center [&_svg]:h-4 [&_svg]:w-4">{icon}</span>
      {children}
    </DropdownMenu.Item>
  );
}

function Separator() {
  return <DropdownMenu.Separator className="my-1 h-px bg-[var(--border-subtle)]" />;
}

export function TitleMenu({ defaultOpen = false, onImport, onCheckUpdate, onFeedback, onAbout }: Props) {
  const { t, i18n } = useTranslation();
  const language = useSettingsStore((s) => s.language);
  const toggle = languageToggle(i18n.language, language);
  const openUrl = (url: string) => void opener.openUrl(url).catch(() => {});

  return (
    <DropdownMenu.Root modal={false} defaultOpen={defaultOpen}>
      <DropdownMenu.Trigger asChild>
        <PlainButton
          className={MENU_BUTTON_CLASS}
          title={t("titlebar.menu")}
          aria-label={t("titlebar.menu")}
          onClick={(e) => e.stopPropagation()}
          data-testid="menu-button"
        >
          <Menu size={16} />
        </PlainButton>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          align="end"
          sideOffset={4}
          className="z-50 min-w-[8rem] overflow-hidden rounded-md border border-[var(--border-default)] bg-[var(--bg-elevated)] p-1 text-[var(--text-primary)] shadow-md"
          data-testid="title-menu"
        >
          <Item icon={<ExternalLink className="rtl-flip" />} onSelect={() => openUrl(MAKER_HUB_PAGE)} testId="menu-huggingface">
            {t("menu.huggingface")}
          </Item>
          <Item icon={<Globe />} onSelect={() => openUrl(MAKER_HOME_MENU)} testId="menu-home">
            {t("menu.officialSite")}
          </Item>
          <Separator />
          <Item icon={<FileDown />} onSelect={onImport} testId="menu-import">
            {t("menu.importUnfinished")}
          </Item>
          <Item icon={<RefreshCw />} onSelect={onCheckUpdate} testId="menu-update">
            {t("menu.checkUpdate")}
          </Item>
          <Item icon={<MessageSquare />} onSelect={onFeedback} testId="menu-feedback">
            {t("menu.feedback")}
          </Item>
          <Separator />
          <Item icon={<Info />} onSelect={onAbout} testId="menu-about">
            {t("menu.about")}
          </Item>
          <Separator />
          <Item icon={<Globe />} onSelect={() => void i18n.changeLanguage(toggle.target)} testId="menu-language">
            {toggle.text}
          </Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

// The about dialog: the version and the maker's pages.
import { memo } from "react";
import { useTranslation } from "react-i18next";
import { opener } from "../lib/bridge";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { formatNumber } from "../lib/format";
import { APP_VERSION, MAKER_HOME_ABOUT, MAKER_PRIVACY, MAKER_TERMS } from "./links";
import { PlainButton } from "../components/ui/plain-button";

function LinkButton({ url, children }: { url: string; children: string }) {
  return (
    <PlainButton
      className="border-none bg-transparent p-0 text-[length:inherit] text-[var(--accent)] outline-none hover:underline focus-visible:underline"
      onClick={() => void opener.openUrl(url).catch(() => {})}
    >
      {children}
    </PlainButton>
  );
}

// The body is made only while the dialog is open: its year's number format would otherwise be
// built in the window's first render, where the engine's first number format costs dearly.
function AboutBody() {
  const { t } = useTranslation();
  const bar = <span className="text-[var(--text-muted)]">|</span>;
  return (
    <>
      <DialogHeader>
        <DialogTitle>{t("dialog.aboutTitle")}</DialogTitle>
        <DialogDescription className="text-[var(--text-secondary)]">{t("dialog.description")}</DialogDescription>
      </DialogHeader>
      <div className="flex flex-col gap-3">
        <p className="text-sm text-[var(--text-secondary)]">{t("dialog.version", { version: APP_VERSION })}</p>
        <div className="flex items-center gap-3 text-xs text-[var(--accent)]">
          <LinkButton url={MAKER_HOME_ABOUT}>{t("link.home")}</LinkButton>
          {bar}
          <LinkButton url={MAKER_TERMS}>{t("link.termsOfService")}</LinkButton>
          {bar}
          <LinkButton url={MAKER_PRIVACY}>{t("link.privacyPolicy")}</LinkButton>
        </div>
        <p className="text-xs text-[var(--text-muted)]">{t("dialog.copyright", { year: formatNumber(new Date().getFullYear(), 0) })}</p>
      </div>
    </>
  );
}

// Drawn again only when opened or closed, not with every render of the title bar (each page change).
export const AboutDialog = memo(function AboutDialog({ open, onOpenChange }: { open: boolean; onOpenChange(open: boolean): void }) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        data-testid="about-dialog"
        // The dialog itself takes the focus when it opens, not its first link (which would show
        // as focused though no key was pressed); Tab still reaches the links.
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          (e.currentTarget as HTMLElement | null)?.focus();
        }}
      >
        <AboutBody />
      </DialogContent>
    </Dialog>
  );
});

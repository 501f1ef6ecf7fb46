import { memo } from "react";
import { useTranslation } from "react-i18next";
import { opener } from "../lib/bridge";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { colorTokens } from "../theme";
import { formatNumber } from "../lib/format";
import { APP_VERSION, MAKER_HOME_ABOUT, MAKER_PRIVACY, MAKER_TERMS } from "./links";

function LinkButton({ url, children }: { url: string; children: string }) {
  return (
    <button
      type="button"
      className="border-none bg-transparent p-0 outline-none hover:underline focus-visible:underline"
      style={{ color: colorTokens.accent, fontSize: "inherit" }}
      onClick={() => void opener.openUrl(url).catch(() => {})}
    >
      {children}
    </button>
  );
}

// The body is made only while the dialog is open: its year's number format would otherwise be
// built in the window's first render, where the engine's first number format costs dearly.
function AboutBody() {
  const { t } = useTranslation();
  const bar = <span style={{ color: colorTokens.textMuted }}>|</span>;
  return (
    <>
      <DialogHeader>
        <DialogTitle>{t("dialog.aboutTitle")}</DialogTitle>
        <DialogDescription style={{ color: colorTokens.textSecondary }}>{t("dialog.description")}</DialogDescription>
      </DialogHeader>
      <div className="flex flex-col gap-3">
        <p className="text-sm" style={{ color: colorTokens.textSecondary }}>
          {t("dialog.version", { version: APP_VERSION })}
        </p>
        <div className="flex items-center gap-3 text-xs" style={{ color: colorTokens.accent }}>
          <LinkButton url={MAKER_HOME_ABOUT}>{t("link.home")}</LinkButton>
          {bar}
          <LinkButton url={MAKER_TERMS}>{t("link.termsOfService")}</LinkButton>
          {bar}
          <LinkButton url={MAKER_PRIVACY}>{t("link.privacyPolicy")}</LinkButton>
        </div>
        <p className="text-xs" style={{ color: colorTokens.textMuted }}>
          {t("dialog.copyright", { year: formatNumber(new Date().getFullYear(), 0) })}
        </p>
      </div>
    </>
  );
}

// Drawn again only when opened or closed, not with every render of the title bar (each page change).
export const AboutDialog = memo(function AboutDialog({ open, onOpenChange }: { open: boolean; onOpenChange(open: boolean): void }) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        style={{ background: colorTokens.bgElevated, border: `1px solid ${colorTokens.borderDefault}`, color: colorTokens.textPrimary }}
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

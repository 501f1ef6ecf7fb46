// The update check and the dialog that shows a newer version.
import { useCallback, useState } from "react";
import { useTranslation } from "react-i18next";
import { isolateLtr, shownText } from "../lib/bidi";
import { checkForUpdate, type UpdateInfo } from "../lib/api";
import { toast } from "../stores/toastStore";
import { Button } from "../components/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { rejectionFailure } from "../lib/errors";
import { APP_VERSION } from "./links";

export interface UpdateCheck {
  open: boolean;
  setOpen(open: boolean): void;
  checking: boolean;
  result: UpdateInfo | null;
  start(): void;
}

export function useUpdateCheck(): UpdateCheck {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [checking, setChecking] = useState(false);
  const [result, setResult] = useState<UpdateInfo | null>(null);

  const start = useCallback(() => {
    setChecking(true);
    setOpen(true);
    checkForUpdate(APP_VERSION)
      .then(
        (info) => setResult(info),
        (e) => {
          setResult(null);
          toast({ variant: "destructive", description: rejectionFailure(e, t("menu.updateCheckFailed")), duration: 3000 });
          setOpen(false);
        },
      )
      .finally(() => setChecking(false));
  }, [t]);

  return { open, setOpen, checking, result, start };
}

export function UpdateDialog({ state }: { state: UpdateCheck }) {
  const { t } = useTranslation();
  const { open, setOpen, checking, result } = state;
  let body = null;
  if (checking) {
    body = <p className="text-sm text-[var(--text-secondary)]">{t("update.checking")}</p>;
  } else if (result?.has_update) {
    body = (
      <div className="flex min-h-0 flex-col gap-3">
        <p className="text-sm font-medium text-[var(--success)]">{t("update.newVersionAvailable", { version: isolateLtr(result.latest_version ?? "") })}</p>
        {typeof result.release_notes === "string" && result.release_notes !== "" && (
          // Notes of any length scroll inside the dialog, keeping their line breaks, so the
          // dialog's buttons stay on screen.
          <div
            className="min-h-0 overflow-y-auto whitespace-pre-wrap pe-1 text-sm text-[var(--text-secondary)] wrap-anywhere"
            dir="auto"
            data-testid="release-notes"
          >
            {shownText(result.release_notes)}
          </div>
        )}
        {result.is_required && <p className="text-xs font-medium text-[var(--warning)]">{t("update.required")}</p>}
      </div>
    );
  } else if (result) {
    body = <p className="text-sm text-[var(--text-secondary)]">{t("update.upToDate")}</p>;
  }
  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogContent className="flex max-h-[calc(100vh-4rem)] flex-col" data-testid="update-dialog">
        <DialogHeader>
          <DialogTitle>{t("menu.checkUpdate")}</DialogTitle>
        </DialogHeader>
        <div className="flex min-h-0 flex-col py-4" data-testid="update-body">
          {body}
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={() => setOpen(false)}>
            {t("feedback.close")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

// The dialog for a batch whose files are there already: skip, rename or replace.
import { useTranslation } from "react-i18next";
import { ChevronRight, Download, Pencil } from "lucide-react";
import { isolateLtr } from "../lib/bidi";
import { ChoiceButton } from "../components/ui/choice-button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../components/ui/dialog";
import type { DuplicateChoice } from "./startDownload";

export interface DuplicateDialogProps {
  open: boolean;
  clashName: string;
  onOpenChange: (open: boolean) => void;
  onChoice: (choice: DuplicateChoice) => void;
}

/** Asks what to do about a file that already exists in the download folder. */
export function DuplicateDialog({ open, clashName, onOpenChange, onChoice }: DuplicateDialogProps) {
  const { t } = useTranslation();
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="border-[var(--border-default)] bg-[var(--bg-elevated)] text-[var(--text-primary)]" data-testid="duplicate-dialog">
        <DialogHeader>
          <DialogTitle>{t("duplicate.title")}</DialogTitle>
          <DialogDescription className="[overflow-wrap:anywhere]">{t("duplicate.description", { filename: isolateLtr(clashName) })}</DialogDescription>
        </DialogHeader>
        <div className="flex flex-col gap-2">
          <ChoiceButton
            icon={<Download className="h-4 w-4 text-[var(--error)]" />}
            tile="bg-[var(--error-subtle)]"
            title={t("duplicate.overwrite")}
            titleClass="text-[var(--error)]"
            hint={t("duplicate.overwriteHint")}
            onClick={() => onChoice("overwrite")}
            data-testid="duplicate-overwrite"
          />
          <ChoiceButton
            icon={<Pencil className="h-4 w-4 text-[var(--text-secondary)]" />}
            tile="bg-[var(--bg-hover)]"
            title={t("duplicate.rename")}
            hint={t("duplicate.renameHint")}
            onClick={() => onChoice("rename")}
            data-testid="duplicate-rename"
          />
          <ChoiceButton
            icon={<ChevronRight className="rtl-flip h-4 w-4 text-[var(--text-secondary)]" />}
            tile="bg-[var(--bg-hover)]"
            title={t("duplicate.skip")}
            hint={t("duplicate.skipHint")}
            onClick={() => onChoice("skip")}
            data-testid="duplicate-skip"
          />
        </div>
      </DialogContent>
    </Dialog>
  );
}

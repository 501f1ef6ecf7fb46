import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ChevronRight, Download, Pencil } from "lucide-react";
import { isolateLtr } from "../lib/bidi";
import { cn } from "../lib/utils";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../components/ui/dialog";
import type { DuplicateChoice } from "./startDownload";

export interface DuplicateDialogProps {
  open: boolean;
  clashName: string;
  onOpenChange: (open: boolean) => void;
  onChoice: (choice: DuplicateChoice) => void;
}

function Choice({
  icon,
  tile,
  title,
  titleClass,
  hint,
  onClick,
  testId,
}: {
  icon: ReactNode;
  tile: string;
  title: string;
  titleClass?: string;
  hint: string;
  onClick: () => void;
  testId: string;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex w-full items-center gap-3 rounded-[var(--radius-md)] border border-[var(--border-default)] p-3 text-start transition-colors hover:bg-[var(--bg-hover)]"
      data-testid={testId}
    >
      <span className={cn("flex h-9 w-9 shrink-0 items-center justify-center rounded-[var(--radius-md)]", tile)}>{icon}</span>
      <span className="flex min-w-0 flex-col">
        <span className={cn("text-sm font-medium text-[var(--text-primary)]", titleClass)}>{title}</span>
        <span className="text-xs text-[var(--text-muted)]">{hint}</span>
      </span>
    </button>
  );
}

/** Asks what to do about a file that already exists in the download folder. */
export function DuplicateDialog({ open, clashName, onOpenChange, onChoice }: DuplicateDialogProps) {
  const { t } = useTranslation();
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        className="border-[var(--border-default)] bg-[var(--bg-elevated)] text-[var(--text-primary)]"
        data-testid="duplicate-dialog"
      >
        <DialogHeader>
          <DialogTitle>{t("duplicate.title")}</DialogTitle>
          <DialogDescription className="break-all">{t("duplicate.description", { filename: isolateLtr(clashName) })}</DialogDescription>
        </DialogHeader>
        <div className="flex flex-col gap-2">
          <Choice
            icon={<Download className="h-4 w-4 text-[var(--error)]" />}
            tile="bg-[var(--error-subtle)]"
            title={t("duplicate.overwrite")}
            titleClass="text-[var(--error)]"
            hint={t("duplicate.overwriteHint")}
            onClick={() => onChoice("overwrite")}
            testId="duplicate-overwrite"
          />
          <Choice
            icon={<Pencil className="h-4 w-4 text-[var(--text-secondary)]" />}
            tile="bg-[var(--bg-hover)]"
            title={t("duplicate.rename")}
            hint={t("duplicate.renameHint")}
            onClick={() => onChoice("rename")}
            testId="duplicate-rename"
          />
          <Choice
            icon={<ChevronRight className="rtl-flip h-4 w-4 text-[var(--text-secondary)]" />}
            tile="bg-[var(--bg-hover)]"
            title={t("duplicate.skip")}
            hint={t("duplicate.skipHint")}
            onClick={() => onChoice("skip")}
            testId="duplicate-skip"
          />
        </div>
      </DialogContent>
    </Dialog>
  );
}

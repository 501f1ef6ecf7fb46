// The card's delete dialog: take the task off the list, or delete its file as well.
import { useTranslation } from "react-i18next";
import { Trash2 } from "lucide-react";
import { ChoiceButton } from "../components/ui/choice-button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../components/ui/dialog";

export interface DeleteTaskDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** The file's name as shown. */
  name: string;
  onRemove: () => void;
  onDeleteFile: () => void;
}

export function DeleteTaskDialog({ open, onOpenChange, name, onRemove, onDeleteFile }: DeleteTaskDialogProps) {
  const { t } = useTranslation();
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent data-testid="delete-dialog">
        <DialogHeader>
          <DialogTitle>{t("downloadCard.deleteTitle")}</DialogTitle>
          <DialogDescription>
            {t("downloadCard.deleteDescription")}{" "}
            <span className="font-medium text-[var(--text-primary)]" dir="ltr">
              {name}
            </span>
          </DialogDescription>
        </DialogHeader>
        <div className="flex flex-col gap-2">
          <ChoiceButton
            data-testid="delete-remove"
            icon={<Trash2 size={16} />}
            tile="bg-[var(--bg-hover)]"
            title={t("downloadCard.removeFromList")}
            hint={t("downloadCard.keepFile")}
            onClick={onRemove}
          />
          <ChoiceButton
            data-testid="delete-file"
            icon={<Trash2 size={16} className="text-[var(--error)]" />}
            tile="bg-[var(--error-subtle)]"
            title={t("downloadCard.deleteFile")}
            titleClass="text-[var(--error)]"
            hint={t("downloadCard.deleteFileHint")}
            onClick={onDeleteFile}
          />
        </div>
      </DialogContent>
    </Dialog>
  );
}

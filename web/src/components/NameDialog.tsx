// One text field with Cancel and Confirm: the new name of a file, or the folder to move it to.
import { useTranslation } from "react-i18next";
import { Button } from "./ui/button";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "./ui/dialog";
import { FieldError } from "./ui/field-error";
import { Input } from "./ui/input";

export interface NameDialogProps {
  /** "rename" or "move": the dialog is `<id>-dialog`, its field `<id>-input`, its button `<id>-confirm`. */
  testId: string;
  title: string;
  placeholder: string;
  open: boolean;
  value: string;
  onValue: (value: string) => void;
  onOpenChange: (open: boolean) => void;
  onConfirm: () => void;
  /** Why the last name was refused, shown under the field; "" when none was. */
  error?: string;
}

export function NameDialog({ testId, title, placeholder, open, value, onValue, onOpenChange, onConfirm, error = "" }: NameDialogProps) {
  const { t } = useTranslation();
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent data-testid={`${testId}-dialog`}>
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
        </DialogHeader>
        <div className="flex flex-col gap-4">
          <Input
            autoFocus
            dir="ltr"
            placeholder={placeholder}
            value={value}
            onChange={(e) => onValue(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && onConfirm()}
            aria-invalid={error !== ""}
            data-testid={`${testId}-input`}
          />
          {error !== "" && <FieldError data-testid={`${testId}-error`}>{error}</FieldError>}
          <div className="flex justify-end gap-2">
            <Button variant="outline" size="sm" onClick={() => onOpenChange(false)}>
              {t("local.renameCancel")}
            </Button>
            <Button size="sm" onClick={onConfirm} data-testid={`${testId}-confirm`}>
              {t("local.renameConfirm")}
            </Button>
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}

// A file's details with its SHA-256 digest, computed anew each time the dialog opens.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Clock, FileText, FileType, Fingerprint, HardDrive } from "lucide-react";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "./ui/dialog";
import { isolate, shownText } from "../lib/bidi";
import { getFileDetails, type FileDetails } from "../lib/api";
import { classifyFailure, failureMessage, rejectionMessage } from "../lib/errors";
import { fileType, formatBytes } from "../lib/format";

export interface FileDetailsDialogProps {
  filePath: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

/**
 * One labelled value; `dir` "ltr" isolates a value that reads left to right (a name, a date, a
 * digest), "auto" one that takes its first letter's direction (a size with the table's unit).
 */
function DetailRow({ icon, label, value, dir }: { icon: ReactNode; label: string; value: string; dir?: "ltr" | "auto" }) {
  return (
    <div className="flex items-start gap-3 py-2">
      <span className="mt-0.5 shrink-0 text-muted-foreground [&_svg]:size-4">{icon}</span>
      <div className="min-w-0 flex-1">
        <div className="text-xs text-muted-foreground">{label}</div>
        <div className="text-sm break-all text-[var(--text-primary)]">{dir !== undefined ? <bdi dir={dir}>{shownText(value)}</bdi> : shownText(value)}</div>
      </div>
    </div>
  );
}

export function FileDetailsDialog({ filePath, open, onOpenChange }: FileDetailsDialogProps) {
  const { t } = useTranslation();
  const [details, setDetails] = useState<FileDetails | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Each load gets a number; an answer for an earlier load (another file, or an earlier
  // opening) is dropped so that it can never show its digest under this file's name.
  const loadSeq = useRef(0);

  useEffect(() => {
    if (!open) {
      loadSeq.current += 1;
      setLoading(false);
      return;
    }
    const seq = ++loadSeq.current;
    setLoading(true);
    setError(null);
    setDetails((d) => (d && d.path === filePath ? d : null));
    getFileDetails(filePath).then(
      (answer) => {
        if (seq !== loadSeq.current) return;
        setDetails(answer && typeof answer === "object" ? answer : null);
        setLoading(false);
      },
      (e) => {
        if (seq !== loadSeq.current) return;
        setError(rejectionMessage(e) ?? String(e));
        setLoading(false);
      },
    );
  }, [open, filePath]);

  // A name without an extension has no type: said in the page's language.
  const type = details ? fileType(details.name) : null;

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent data-testid="file-details">
        <DialogHeader>
          <DialogTitle>{t("fileDetail.title")}</DialogTitle>
        </DialogHeader>
        <div className="py-2">
          {loading ? (
            <p className="py-8 text-center text-sm text-muted-foreground" data-testid="file-details-loading">
              {t("fileDetail.loading")}
            </p>
          ) : null}
          {error !== null ? (
            <p className="py-8 text-center text-sm text-[var(--error)]" data-testid="file-details-error">
              {t("fileDetail.failed", { error: classifyFailure(error) ? failureMessage(error, t) : isolate(error) })}
            </p>
          ) : null}
          {details ? (
            <div className="divide-y border-t border-[var(--border-subtle)]">
              <DetailRow icon={<FileText />} label={t("fileDetail.fileName")} value={details.name} dir="ltr" />
              <DetailRow
                icon={<FileType />}
                label={t("fileDetail.type")}
                value={type ?? t("fileDetail.notAvailable")}
                dir={type !== null ? "ltr" : undefined}
              />
              <DetailRow icon={<HardDrive />} label={t("fileTable.size")} value={formatBytes(details.size)} dir="auto" />
              <DetailRow icon={<Clock />} label={t("fileDetail.modified")} value={details.modified_at} dir="ltr" />
              <DetailRow
                icon={<Fingerprint />}
                label={t("fileDetail.sha256")}
                value={details.sha256 ? details.sha256 : t("fileDetail.notAvailable")}
                dir={details.sha256 ? "ltr" : undefined}
              />
            </div>
          ) : null}
        </div>
      </DialogContent>
    </Dialog>
  );
}

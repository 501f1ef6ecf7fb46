// A file's details with its SHA-256 digest, computed anew each time the dialog opens.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Clock, FileText, FileType, Fingerprint, HardDrive } from "lucide-react";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { isolate, shownText } from "../lib/bidi";
import { invoke } from "../lib/bridge";
import { formatBytes } from "../lib/format";
import { rejectionText } from "../downloads/logic";
import { fileType } from "./logic";

export interface FileDetails {
  name: string;
  path: string;
  size: number;
  modified_at: string;
  sha256: string | null;
}

export interface FileDetailsDialogProps {
  filePath: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

/** One labelled value; `ltr` isolates a value that reads left to right (a name, a size, a date, a digest). */
export function DetailRow({ icon, label, value, ltr = false }: { icon: ReactNode; label: string; value: string; ltr?: boolean }) {
  return (
    <div className="flex items-start gap-3 py-2">
      <span className="mt-0.5 shrink-0 text-muted-foreground [&_svg]:size-4">{icon}</span>
      <div className="min-w-0 flex-1">
        <div className="text-xs text-muted-foreground">{label}</div>
        <div className="text-sm break-all" style={{ color: "var(--text-primary)" }}>
          {ltr ? <bdi dir="ltr">{shownText(value)}</bdi> : shownText(value)}
        </div>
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
    invoke<FileDetails>("get_file_details", { path: filePath }).then(
      (answer) => {
        if (seq !== loadSeq.current) return;
        setDetails(answer && typeof answer === "object" ? answer : null);
        setLoading(false);
      },
      (e) => {
        if (seq !== loadSeq.current) return;
        setError(rejectionText(e) ?? String(e));
        setLoading(false);
      },
    );
  }, [open, filePath]);

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        data-testid="file-details"
        style={{ background: "var(--bg-elevated)", border: "1px solid var(--border-default)", color: "var(--text-primary)" }}
      >
        <DialogHeader>
          <DialogTitle style={{ color: "var(--text-primary)" }}>{t("fileDetail.title")}</DialogTitle>
        </DialogHeader>
        <div className="py-2">
          {loading ? (
            <p className="py-8 text-center text-sm text-muted-foreground" data-testid="file-details-loading">
              {t("fileDetail.loading")}
            </p>
          ) : null}
          {error !== null ? (
            <p className="py-8 text-center text-sm" style={{ color: "var(--error)" }} data-testid="file-details-error">
              {t("fileDetail.failed", { error: isolate(error) })}
            </p>
          ) : null}
          {details ? (
            <div className="divide-y" style={{ borderTop: "1px solid var(--border-subtle)", borderColor: "var(--border-subtle)" }}>
              <DetailRow icon={<FileText />} label={t("fileDetail.fileName")} value={details.name} ltr />
              <DetailRow icon={<FileType />} label={t("fileDetail.type")} value={fileType(details.name) ?? "N/A"} ltr />
              <DetailRow icon={<HardDrive />} label={t("fileTable.size")} value={formatBytes(details.size)} ltr />
              <DetailRow icon={<Clock />} label={t("fileDetail.modified")} value={details.modified_at} ltr />
              <DetailRow
                icon={<Fingerprint />}
                label={t("fileDetail.sha256")}
                value={details.sha256 ? details.sha256 : t("fileDetail.notAvailable")}
                ltr={!!details.sha256}
              />
            </div>
          ) : null}
        </div>
      </DialogContent>
    </Dialog>
  );
}

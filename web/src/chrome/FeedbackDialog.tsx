// The feedback dialog and its form's state.
import { useCallback, useState } from "react";
import { useTranslation } from "react-i18next";
import { submitFeedback } from "../lib/api";
import { toast } from "../stores/toastStore";
import { Button } from "../components/ui/button";
import { Input } from "../components/ui/input";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { rejectionFailure } from "../lib/errors";
import { APP_VERSION } from "./links";

export interface FeedbackForm {
  open: boolean;
  setOpen(open: boolean): void;
  title: string;
  setTitle(v: string): void;
  details: string;
  setDetails(v: string): void;
  email: string;
  setEmail(v: string): void;
  sending: boolean;
  error: string;
  openFresh(): void;
  submit(): void;
}

export function useFeedbackForm(): FeedbackForm {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [title, setTitle] = useState("");
  const [details, setDetails] = useState("");
  const [email, setEmail] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState("");

  const openFresh = useCallback(() => {
    setTitle("");
    setDetails("");
    setEmail("");
    setError("");
    setOpen(true);
  }, []);

  const submit = useCallback(() => {
    if (title.trim() === "" || details.trim() === "") {
      setError(t("feedback.validationRequired"));
      return;
    }
    setSending(true);
    setError("");
    submitFeedback({
      title,
      content: details,
      email: email === "" ? null : email,
      version: APP_VERSION,
      platform: navigator.platform || "unknown",
    })
      .then(
        () => {
          setOpen(false);
          toast({ description: t("feedback.submitSuccess"), duration: 3000 });
        },
        (e) => setError(rejectionFailure(e, t("feedback.submitFailed"))),
      )
      .finally(() => setSending(false));
  }, [title, details, email, t]);

  return { open, setOpen, title, setTitle, details, setDetails, email, setEmail, sending, error, openFresh, submit };
}

const REQUIRED = <span className="text-[var(--error)]"> *</span>;

export function FeedbackDialog({ form }: { form: FeedbackForm }) {
  const { t } = useTranslation();
  return (
    <Dialog open={form.open} onOpenChange={form.setOpen}>
      <DialogContent data-testid="feedback-dialog">
        <DialogHeader>
          <DialogTitle>{t("menu.feedback")}</DialogTitle>
          <DialogDescription className="text-[var(--text-secondary)]">{t("feedback.description")}</DialogDescription>
        </DialogHeader>
        <div className="flex flex-col gap-4">
          <label className="flex flex-col gap-1.5">
            <span className="text-sm font-medium">
              {t("feedback.titleLabel")}
              {REQUIRED}
            </span>
            <Input
              value={form.title}
              onChange={(e) => form.setTitle(e.target.value)}
              placeholder={t("feedback.titlePlaceholder")}
              data-testid="feedback-title"
            />
          </label>
          <label className="flex flex-col gap-1.5">
            <span className="text-sm font-medium">
              {t("feedback.contentLabel")}
              {REQUIRED}
            </span>
            <textarea
              rows={4}
              value={form.details}
              onChange={(e) => form.setDetails(e.target.value)}
              placeholder={t("feedback.contentPlaceholder")}
              className="feedback-details resize-y rounded-md border border-solid border-[var(--border-default)] bg-[var(--bg-secondary)] px-3 py-2 text-[0.875rem] text-[var(--text-primary)] [font-family:inherit] outline-none focus-visible:ring-2 focus-visible:ring-[var(--accent)]"
              data-testid="feedback-details"
            />
          </label>
          <label className="flex flex-col gap-1.5">
            <span className="text-sm font-medium">{t("feedback.emailLabel")}</span>
            <Input
              type="email"
              dir="ltr"
              value={form.email}
              onChange={(e) => form.setEmail(e.target.value)}
              placeholder={t("feedback.emailPlaceholder")}
              data-testid="feedback-email"
            />
          </label>
          {form.error !== "" && (
            <p className="text-sm text-[var(--error)]" data-testid="feedback-error">
              {/* A failure's text with its direction controls as marks (its own isolates kept). */}
              {form.error}
            </p>
          )}
        </div>
        <DialogFooter>
          <Button variant="outline" disabled={form.sending} onClick={() => form.setOpen(false)}>
            {t("feedback.cancel")}
          </Button>
          <Button disabled={form.sending} onClick={form.submit} data-testid="feedback-submit">
            {form.sending ? t("feedback.sending") : t("feedback.submit")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

import { useCallback, useState } from "react";
import { useTranslation } from "react-i18next";
import { submitFeedback } from "../lib/api";
import { toast } from "../stores/toastStore";
import { Button } from "../components/ui/button";
import { Input } from "../components/ui/input";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { colorTokens } from "../theme";
import { errorText } from "../lib/errors";
import { APP_VERSION } from "./links";
import { shownText } from "../lib/bidi";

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
        (e) => setError(errorText(e, t("feedback.submitFailed"))),
      )
      .finally(() => setSending(false));
  }, [title, details, email, t]);

  return { open, setOpen, title, setTitle, details, setDetails, email, setEmail, sending, error, openFresh, submit };
}

const REQUIRED = <span style={{ color: colorTokens.error }}> *</span>;

export function FeedbackDialog({ form }: { form: FeedbackForm }) {
  const { t } = useTranslation();
  return (
    <Dialog open={form.open} onOpenChange={form.setOpen}>
      <DialogContent
        style={{ background: colorTokens.bgElevated, border: `1px solid ${colorTokens.borderDefault}`, color: colorTokens.textPrimary }}
        data-testid="feedback-dialog"
      >
        <DialogHeader>
          <DialogTitle>{t("menu.feedback")}</DialogTitle>
          <DialogDescription style={{ color: colorTokens.textSecondary }}>{t("feedback.description")}</DialogDescription>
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
              className="feedback-details resize-y rounded-md px-3 py-2 outline-none focus-visible:ring-2 focus-visible:ring-[var(--accent)]"
              style={{
                background: colorTokens.bgSecondary,
                border: `1px solid ${colorTokens.borderDefault}`,
                color: colorTokens.textPrimary,
                fontSize: "0.875rem",
                fontFamily: "inherit",
              }}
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
            <p className="text-sm" style={{ color: colorTokens.error }} data-testid="feedback-error">
              {shownText(form.error)}
            </p>
          )}
        </div>
        <DialogFooter>
          <Button variant="outline" disabled={form.sending} onClick={() => form.setOpen(false)}>
            {t("feedback.cancel")}
          </Button>
          <Button
            disabled={form.sending}
            style={{ background: colorTokens.accent, color: colorTokens.accentForeground }}
            onClick={form.submit}
            data-testid="feedback-submit"
          >
            {form.sending ? t("feedback.sending") : t("feedback.submit")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

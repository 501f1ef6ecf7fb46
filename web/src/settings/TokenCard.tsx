// The settings card of the access token and its check.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { CheckCircle2, Eye, EyeOff, KeyRound, Loader2, ShieldCheck, ShieldQuestion, ShieldX } from "lucide-react";
import type { TokenValidation } from "../lib/api";
import { isolate } from "../lib/bidi";
import { Badge, type BadgeProps } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { FieldError } from "../components/ui/field-error";
import { Filled } from "../components/ui/filled";
import { Hint } from "../components/ui/hint";
import { IconButton } from "../components/ui/icon-button";
import { Input } from "../components/ui/input";
import { SettingsCard } from "./SettingsCard";
import { TOKEN_PLACEHOLDER } from "./settingsLogic";
import { useTokenCheck } from "./useTokenCheck";

function TokenBadge({ hfToken, result }: { hfToken: string; result: TokenValidation | null }) {
  const { t } = useTranslation();
  let icon = <ShieldQuestion className="h-3 w-3" />;
  let text = t("settings.tokenNotSet");
  let variant: BadgeProps["variant"] = "muted";
  if (hfToken !== "" && result?.valid) {
    icon = <ShieldCheck className="h-3 w-3" />;
    text = t("settings.tokenValidUser", { username: isolate(result.username ?? "") });
    variant = "success";
  } else if (hfToken !== "" && result) {
    icon = <ShieldX className="h-3 w-3" />;
    text = t("settings.tokenInvalid");
    variant = "danger";
  } else if (hfToken !== "") {
    text = t("settings.tokenSet");
    variant = "info";
  }
  return (
    <Badge variant={variant} className="gap-1 text-[10px]" data-testid="token-badge">
      {icon}
      {text}
    </Badge>
  );
}

/** The account the stored token belongs to. */
function AccountPanel({ username, email }: { username: string; email: string | null }) {
  return (
    <div
      className="flex items-center gap-2 rounded-md border border-[var(--success)] bg-[var(--success-subtle)] px-3 py-2 text-xs text-[var(--text-secondary)]"
      data-testid="account-panel"
    >
      <CheckCircle2 className="h-4 w-4 shrink-0 text-[var(--success)]" />
      <span>
        {email ? (
          <Filled
            k="format.separated"
            parts={{ first: <span className="font-medium text-[var(--success)]">{username}</span>, second: <bdi dir="ltr">{email}</bdi> }}
          />
        ) : (
          <span className="font-medium text-[var(--success)]">{username}</span>
        )}
      </span>
    </div>
  );
}

export function TokenCard() {
  const { t } = useTranslation();
  const { hfToken, tokenText, trimmed, formatBad, verifying, result, type, onBlur, verify } = useTokenCheck();
  const [visible, setVisible] = useState(false);

  return (
    <SettingsCard icon={<KeyRound />} title={t("settings.hfTokenTitle")} testId="settings-token" extra={<TokenBadge hfToken={hfToken} result={result} />}>
      <form className="flex flex-col gap-2" onSubmit={(e) => void verify(e)}>
        <div className="relative">
          <Input
            type={visible ? "text" : "password"}
            value={tokenText}
            onChange={(e) => type(e.target.value)}
            onBlur={onBlur}
            placeholder={TOKEN_PLACEHOLDER}
            className="pe-9"
            autoComplete="off"
            spellCheck={false}
            data-testid="token-input"
          />
          <IconButton
            tabIndex={-1}
            className="absolute end-2 top-1/2 [transform:translateY(-50%)]"
            onClick={() => setVisible((v) => !v)}
            data-testid="token-visibility"
          >
            {visible ? <EyeOff className="h-4 w-4" /> : <Eye className="h-4 w-4" />}
          </IconButton>
        </div>
        {formatBad && (
          <FieldError tone="warning" data-testid="token-format-warning">
            {t("settings.tokenFormatWarning")}
          </FieldError>
        )}
        <Hint>{t("settings.hfTokenHint")}</Hint>
        <Hint>{t("settings.tokenUsageHint")}</Hint>
        <div>
          <Button type="submit" size="sm" disabled={verifying || trimmed === ""} data-testid="token-verify">
            {verifying ? (
              <>
                <Loader2 className="animate-spin" />
                {t("settings.validating")}
              </>
            ) : (
              t("settings.validateToken")
            )}
          </Button>
        </div>
      </form>
      {result?.valid === true && result.username ? <AccountPanel username={result.username} email={result.email} /> : null}
    </SettingsCard>
  );
}

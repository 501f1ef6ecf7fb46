// The token card's state: the field, its form, and the check of the token with the hub.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { validateHfToken, type TokenValidation } from "../lib/api";
import { isolate } from "../lib/bidi";
import { useMounted } from "../lib/useMounted";
import { useSettingsStore } from "../stores/settingsStore";
import { toast } from "../stores/toastStore";
import { isValidTokenFormat } from "./settingsLogic";

const FAILED_CHECK: TokenValidation = { valid: false, username: null, email: null, error: "unknown", scopes: [] };

/** Stores a token; a different non-empty token also drops the account found for the old one,
 * so no account shows as verified for a token that was never checked. */
function saveToken(token: string) {
  const st = useSettingsStore.getState();
  if (token === st.hfToken) return;
  st.setHfToken(token);
  if (token !== "" && (st.hfAccountUsername !== null || st.hfAccountEmail !== null || st.hfAccountVerifiedAt !== null)) {
    st.setHfAccountUsername(null);
    st.setHfAccountEmail(null);
    st.setHfAccountVerifiedAt(null);
  }
}

export function useTokenCheck() {
  const { t } = useTranslation();
  const hfToken = useSettingsStore((s) => s.hfToken);
  const hfAccountUsername = useSettingsStore((s) => s.hfAccountUsername);
  const hfAccountEmail = useSettingsStore((s) => s.hfAccountEmail);
  const [tokenText, setTokenText] = useState(hfToken);
  const [verifying, setVerifying] = useState(false);
  const [result, setResult] = useState<TokenValidation | null>(null);
  const inFlight = useRef(false);
  const mounted = useMounted();

  // The field follows the stored token; it is the token a check stores before it runs, so a
  // check never puts an older token back into the field.
  useEffect(() => setTokenText(hfToken), [hfToken]);
  useEffect(() => {
    if (hfToken !== "" && hfAccountUsername) {
      setResult({ valid: true, username: hfAccountUsername, email: hfAccountEmail, error: null, scopes: [] });
    }
  }, [hfToken, hfAccountUsername, hfAccountEmail]);

  const trimmed = tokenText.trim();
  const formatBad = tokenText !== "" && !isValidTokenFormat(tokenText);

  const type = (text: string) => {
    setTokenText(text);
    setResult(null);
  };

  const onBlur = () => {
    // A token of the wrong form stays in the field with its warning and is not stored.
    if (trimmed !== hfToken && isValidTokenFormat(trimmed)) saveToken(trimmed);
  };

  const verify = async (e?: FormEvent) => {
    e?.preventDefault();
    const token = trimmed;
    if (token === "") {
      toast({ description: t("settings.enterTokenFirst"), duration: 3000 });
      return;
    }
    if (!isValidTokenFormat(token)) {
      toast({ description: t("settings.tokenFormatWarning"), duration: 3000 });
      return;
    }
    if (inFlight.current) return;
    saveToken(token);
    inFlight.current = true;
    setVerifying(true);
    setResult(null);
    try {
      const answer = await validateHfToken(token);
      if (!mounted.current) return;
      // A token changed while the check ran: its answer belongs to the old one.
      if (useSettingsStore.getState().hfToken !== token) return;
      setResult(answer);
      if (answer.valid) {
        const st = useSettingsStore.getState();
        st.setHfAccountUsername(answer.username);
        st.setHfAccountEmail(answer.email);
        st.setHfAccountVerifiedAt(Math.floor(Date.now() / 1000));
        toast({
          description: answer.username ? t("settings.tokenValidUser", { username: isolate(answer.username) }) : t("settings.tokenValid"),
          duration: 3000,
        });
      } else {
        const key =
          answer.error === "invalid_token"
            ? "settings.tokenInvalid"
            : answer.error === "timeout" || answer.error === "connect_failed"
              ? "settings.tokenNetworkError"
              : answer.error === "proxy_auth_failed"
                ? "settings.tokenProxyAuthFailed"
                : "settings.tokenCheckFailed";
        toast({ variant: "destructive", description: t(key), duration: 3000 });
      }
    } catch {
      if (!mounted.current) return;
      toast({ variant: "destructive", description: t("settings.tokenCheckFailed"), duration: 3000 });
      setResult(FAILED_CHECK);
    } finally {
      if (mounted.current) setVerifying(false);
      inFlight.current = false;
    }
  };

  return { hfToken, tokenText, trimmed, formatBad, verifying, result, type, onBlur, verify };
}

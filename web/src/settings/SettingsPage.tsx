import { useEffect, useRef, useState, type CSSProperties, type FormEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import {
  CheckCircle2,
  Eye,
  EyeOff,
  FolderOpen,
  Gauge,
  Globe,
  KeyRound,
  Loader2,
  ShieldCheck,
  ShieldQuestion,
  ShieldX,
  SlidersHorizontal,
  Wifi,
} from "lucide-react";
import { isolate } from "../lib/bidi";
import { dialog, invoke } from "../lib/bridge";
import { errorText } from "../lib/errors";
import { useSettingsStore, type MirrorLatency } from "../stores/settingsStore";
import { toast } from "../stores/toastStore";
import { effectiveLanguage, supportedLanguages } from "../i18n/languages";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "../components/ui/card";
import { Input } from "../components/ui/input";
import { Label } from "../components/ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../components/ui/select";
import { Slider } from "../components/ui/slider";
import { Switch } from "../components/ui/switch";
import { colorTokens } from "../theme";
import {
  CUSTOM_MIRROR,
  TOKEN_PLACEHOLDER,
  builtInMirrors,
  checkMirrorAddress,
  cleanPort,
  fastestLatency,
  isBuiltInMirror,
  isPortInRange,
  isValidTokenFormat,
  joinHostPort,
  mirrorSelectValue,
  speedTestTargets,
  splitProxyAddress,
} from "./settingsLogic";

/** The answer of the token check. */
export interface TokenValidation {
  valid: boolean;
  username: string | null;
  email: string | null;
  error: string | null;
  scopes: unknown[];
}

const FAILED_CHECK: TokenValidation = { valid: false, username: null, email: null, error: "unknown", scopes: [] };

const HINT = "text-[10px]";
const hintStyle = { color: colorTokens.textMuted };

function SettingsCard({ icon, title, extra, children, testId }: { icon: ReactNode; title: string; extra?: ReactNode; children: ReactNode; testId: string }) {
  return (
    <Card data-testid={testId}>
      <CardHeader className="flex-row items-center justify-between space-y-0">
        <CardTitle className="flex items-center gap-2 text-sm [&_svg]:h-4 [&_svg]:w-4">
          {icon}
          {title}
        </CardTitle>
        {extra}
      </CardHeader>
      <CardContent className="flex flex-col gap-3">{children}</CardContent>
    </Card>
  );
}


// ---------------------------------------------------------------------------------------------

function LanguageCard() {
  const { t, i18n } = useTranslation();
  const language = useSettingsStore((s) => s.language);
  const setLanguage = useSettingsStore((s) => s.setLanguage);
  return (
    <SettingsCard icon={<Globe />} title={t("settings.language")} testId="settings-language">
      <Select
        value={language}
        onValueChange={(v) => {
          setLanguage(v);
          void i18n.changeLanguage(effectiveLanguage(v));
        }}
      >
        <SelectTrigger data-testid="language-select">
          <SelectValue placeholder={t("settings.language")} />
        </SelectTrigger>
        <SelectContent className="max-h-[320px]">
          <SelectItem value="system">{t("settings.followSystem")}</SelectItem>
          {supportedLanguages.map((l) => (
            <SelectItem key={l.code} value={l.code}>
              {l.label}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
      <p className={HINT} style={hintStyle}>
        {t("settings.langHint")}
      </p>
    </SettingsCard>
  );
}

// ---------------------------------------------------------------------------------------------

function MirrorCard({ mounted }: { mounted: React.RefObject<boolean> }) {
  const { t } = useTranslation();
  const mirrorUrl = useSettingsStore((s) => s.mirrorUrl);
  const mirrorLatencies = useSettingsStore((s) => s.mirrorLatencies);
  const setMirrorUrl = useSettingsStore((s) => s.setMirrorUrl);
  const setMirrorLatencies = useSettingsStore((s) => s.setMirrorLatencies);
  // What the custom field holds in this visit (null: not edited yet, the stored address shows).
  const [draft, setDraft] = useState<string | null>(null);
  // "Custom" chosen while a built-in source is stored and nothing has been typed yet.
  const [customChosen, setCustomChosen] = useState(false);
  const [busy, setBusy] = useState(false);

  const selectValue = customChosen ? CUSTOM_MIRROR : mirrorSelectValue(mirrorUrl);
  const fieldText = draft ?? (isBuiltInMirror(mirrorUrl) ? "" : mirrorUrl);
  const problem = draft === null ? null : checkMirrorAddress(draft);

  const onSelect = (v: string) => {
    if (v !== CUSTOM_MIRROR) {
      setCustomChosen(false);
      setMirrorUrl(v);
      return;
    }
    if (draft !== null && draft !== "" && checkMirrorAddress(draft) === null) setMirrorUrl(draft);
    else setCustomChosen(true);
  };

  const onType = (text: string) => {
    setDraft(text);
    // Only a usable address is stored: a half-typed or malformed one stays in the field.
    if (checkMirrorAddress(text) !== null) return;
    setMirrorUrl(text);
    if (isBuiltInMirror(text)) {
      setCustomChosen(false);
      setDraft(null);
    }
  };

  const runSpeedTest = async () => {
    setBusy(true);
    const targets = speedTestTargets(useSettingsStore.getState().mirrorUrl);
    const results = await Promise.all(
      targets.map((m) =>
        invoke<number>("test_mirror_speed", { mirrorUrl: m.value }).then(
          (latency): MirrorLatency => ({ url: m.value, label: m.label, latency }),
          (e): MirrorLatency => ({ url: m.value, label: m.label, latency: null, error: errorText(e, String(e)) }),
        ),
      ),
    );
    setMirrorLatencies(results);
    if (mounted.current) setBusy(false);
  };

  const fastest = fastestLatency(mirrorLatencies);

  return (
    <SettingsCard icon={<Globe />} title={t("settings.mirrorTitle")} testId="settings-mirror">
      <Select value={selectValue} onValueChange={onSelect}>
        <SelectTrigger data-testid="mirror-select">
          <SelectValue placeholder={t("settings.mirrorPlaceholder")} />
        </SelectTrigger>
        <SelectContent>
          {builtInMirrors.map((m) => (
            <SelectItem key={m.value} value={m.value}>
              {m.label}
            </SelectItem>
          ))}
          <SelectItem value={CUSTOM_MIRROR}>{t("settings.mirrorCustom")}</SelectItem>
        </SelectContent>
      </Select>
      {selectValue === CUSTOM_MIRROR && (
        <div className="flex flex-col gap-1">
          <Input
            value={fieldText}
            onChange={(e) => onType(e.target.value)}
            placeholder={t("settings.mirrorCustomPlaceholder")}
            dir="ltr"
            aria-invalid={problem !== null}
            data-testid="mirror-custom"
          />
          {problem !== null && (
            <p className="text-xs" style={{ color: colorTokens.error }} data-testid="mirror-error">
              {t("settings.mirrorCustomPlaceholder")}: <bdi dir="ltr">http(s)://host[:port]</bdi>
            </p>
          )}
        </div>
      )}
      <div className="flex flex-wrap items-center gap-3">
        <Button variant="outline" size="sm" disabled={busy} onClick={() => void runSpeedTest()} data-testid="speed-test">
          {busy ? <Loader2 className="animate-spin" /> : <Gauge />}
          {t("settings.testSpeed")}
        </Button>
        {mirrorLatencies.length > 0 && (
          <div className="flex flex-wrap items-center gap-3 text-xs" data-testid="latencies">
            {mirrorLatencies.map((r, i) => {
              const best = r.latency !== null && r.latency === fastest;
              return (
                <span
                  key={`${r.url}-${i}`}
                  className={best ? "font-medium text-green-500" : undefined}
                  data-fastest={best ? "true" : "false"}
                  data-testid="latency"
                  // A measured result ("Custom: 9ms") reads left to right as one unit, also in a
                  // right-to-left language.
                  dir={r.latency !== null ? "ltr" : undefined}
                >
                  <bdi dir="ltr">{r.label}</bdi>:{" "}
                  {r.latency !== null ? (
                    <bdi dir="ltr">{`${r.latency}ms`}</bdi>
                  ) : (
                    <span style={{ color: colorTokens.error }}>{t("settings.testFailed")}</span>
                  )}
                </span>
              );
            })}
          </div>
        )}
      </div>
      <p className={HINT} style={hintStyle}>
        {t("settings.mirrorHint")}
      </p>
    </SettingsCard>
  );
}

// ---------------------------------------------------------------------------------------------

/** One proxy as an address field and a port field over one stored "host:port" text. */
function ProxyRow({ label, value, store, testId }: { label: string; value: string; store(v: string): void; testId: string }) {
  const { t } = useTranslation();
  const [fields, setFields] = useState(() => splitProxyAddress(value));
  const [badPort, setBadPort] = useState(false);
  const lastStored = useRef(value);

  // A change from elsewhere (a reload of the settings) replaces what the fields show.
  useEffect(() => {
    if (value === lastStored.current) return;
    lastStored.current = value;
    setFields(splitProxyAddress(value));
    setBadPort(false);
  }, [value]);

  // The fields keep what is typed (a scheme or an IPv6 address can be typed colon by colon);
  // the stored text is the trimmed join, and only a port in range is stored.
  const commit = (address: string, port: string) => {
    let joined: string;
    if (address.trim() === "") {
      // No address, no proxy: a port alone is dropped at once.
      setFields([address, ""]);
      setBadPort(false);
      joined = "";
    } else if (!isPortInRange(port.trim())) {
      setFields([address, port]);
      setBadPort(true);
      return;
    } else {
      setFields([address, port]);
      setBadPort(false);
      joined = joinHostPort(address, port);
    }
    lastStored.current = joined;
    if (joined !== value) store(joined);
  };

  return (
    <div className="flex flex-col gap-1.5" data-testid={testId}>
      <Label>{label}</Label>
      <div className="flex gap-2">
        <Input
          className="flex-1"
          value={fields[0]}
          onChange={(e) => commit(e.target.value, fields[1])}
          placeholder={t("settings.proxyAddressPlaceholder")}
          dir="ltr"
          data-testid={`${testId}-address`}
        />
        <Input
          className="w-24"
          inputMode="numeric"
          value={fields[1]}
          onChange={(e) => commit(fields[0], cleanPort(e.target.value))}
          placeholder={t("settings.proxyPortPlaceholder")}
          dir="ltr"
          aria-invalid={badPort}
          data-testid={`${testId}-port`}
        />
      </div>
      {badPort && (
        <p className="text-xs" style={{ color: colorTokens.error }} data-testid={`${testId}-error`}>
          {t("settings.proxyPortPlaceholder")}: <bdi dir="ltr">1–65535</bdi>
        </p>
      )}
    </div>
  );
}

function ProxyCard() {
  const { t } = useTranslation();
  const s = useSettingsStore();
  // The native side only knows a bypass list once it has been sent; the list the page shows
  // (its default included) goes with the switch, so the proxy never covers hosts shown as bypassed.
  const enable = (on: boolean) => {
    s.setProxyEnabled(on);
    if (on) s.setProxyNoProxy(useSettingsStore.getState().proxyNoProxy);
  };
  return (
    <SettingsCard
      icon={<Wifi />}
      title={t("settings.proxyTitle")}
      testId="settings-proxy"
      extra={
        <label className="flex items-center gap-2 text-xs" style={{ color: colorTokens.textSecondary }}>
          {s.proxyEnabled ? t("settings.proxyEnabled") : t("settings.proxyDisabled")}
          <Switch checked={s.proxyEnabled} onCheckedChange={enable} data-testid="proxy-switch" />
        </label>
      }
    >
      {s.proxyEnabled && (
        <>
          <ProxyRow label={t("settings.proxyHttp")} value={s.proxyHttp} store={s.setProxyHttp} testId="proxy-http" />
          <ProxyRow label={t("settings.proxyHttps")} value={s.proxyHttps} store={s.setProxyHttps} testId="proxy-https" />
          <ProxyRow label={t("settings.proxySocks")} value={s.proxySocks} store={s.setProxySocks} testId="proxy-socks" />
          <div className="flex flex-col gap-1.5">
            <Label>{t("settings.proxyBypass")}</Label>
            <Input
              value={s.proxyNoProxy}
              onChange={(e) => s.setProxyNoProxy(e.target.value)}
              placeholder={t("settings.proxyBypassPlaceholder")}
              dir="ltr"
              data-testid="proxy-bypass"
            />
            <p className={HINT} style={hintStyle}>
              {t("settings.proxyBypassHint")}
            </p>
          </div>
          <p className={HINT} style={hintStyle}>
            {t("settings.proxyApplyHint")}
          </p>
        </>
      )}
    </SettingsCard>
  );
}

// ---------------------------------------------------------------------------------------------

function DownloadDirCard() {
  const { t } = useTranslation();
  const downloadDir = useSettingsStore((s) => s.downloadDir);
  const setDownloadDir = useSettingsStore((s) => s.setDownloadDir);

  const choose = async () => {
    try {
      const chosen = await dialog.open({ directory: true, multiple: false, title: t("settings.selectDownloadDir"), writable: true });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      setDownloadDir(path);
      toast({ description: t("settings.downloadDirUpdated") });
    } catch (e) {
      // The reason (a folder that cannot be written, with its path) says what to choose instead.
      const reason = typeof e === "string" ? e : "";
      toast({ variant: "destructive", description: reason ? `${t("settings.downloadDirFailed")}: ${isolate(reason)}` : t("settings.downloadDirFailed") });
    }
  };

  return (
    <SettingsCard icon={<FolderOpen />} title={t("settings.downloadDirTitle")} testId="settings-dir">
      <div className="flex gap-2">
        <Input readOnly dir="ltr" value={downloadDir} placeholder={t("settings.downloadDirPlaceholder")} data-testid="download-dir" />
        <Button variant="outline" size="icon" className="shrink-0" onClick={() => void choose()} data-testid="choose-dir" aria-label={t("settings.selectDownloadDir")}>
          <FolderOpen />
        </Button>
      </div>
    </SettingsCard>
  );
}

function DownloadSettingsCard() {
  const { t } = useTranslation();
  const s = useSettingsStore();
  const row = (text: string, value: number, max: number, set: (n: number) => void, testId: string) => (
    <div className="flex items-center justify-between gap-4" data-testid={testId}>
      <span className="text-sm">
        {text}: {value}
      </span>
      <Slider className="w-32" min={1} max={max} step={1} value={[value]} onValueChange={(v: number[]) => set(v[0])} />
    </div>
  );
  return (
    <SettingsCard icon={<SlidersHorizontal />} title={t("settings.downloadSettingsTitle")} testId="settings-download">
      {row(t("settings.maxConcurrent"), s.maxConcurrentDownloads, 8, s.setMaxConcurrentDownloads, "max-concurrent")}
      {row(t("settings.maxRetries"), s.maxRetries, 10, s.setMaxRetries, "max-retries")}
    </SettingsCard>
  );
}

// ---------------------------------------------------------------------------------------------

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

function TokenBadge({ hfToken, result }: { hfToken: string; result: TokenValidation | null }) {
  const { t } = useTranslation();
  let icon = <ShieldQuestion className="h-3 w-3" />;
  let text = t("settings.tokenNotSet");
  let style: CSSProperties = { background: "transparent", borderColor: colorTokens.borderDefault, color: colorTokens.textMuted };
  if (hfToken !== "" && result?.valid) {
    icon = <ShieldCheck className="h-3 w-3" />;
    text = t("settings.tokenValidUser", { username: isolate(result.username ?? "") });
    style = { background: colorTokens.successSubtle, borderColor: colorTokens.success, color: colorTokens.success };
  } else if (hfToken !== "" && result) {
    icon = <ShieldX className="h-3 w-3" />;
    text = t("settings.tokenInvalid");
    style = { background: colorTokens.errorSubtle, borderColor: colorTokens.error, color: colorTokens.error };
  } else if (hfToken !== "") {
    text = t("settings.tokenSet");
    style = { background: "var(--info-subtle)", borderColor: "var(--info)", color: "var(--info)" };
  }
  return (
    <Badge variant="outline" className="gap-1 text-[10px]" style={style} data-testid="token-badge">
      {icon}
      {text}
    </Badge>
  );
}

function TokenCard({ mounted }: { mounted: React.RefObject<boolean> }) {
  const { t } = useTranslation();
  const hfToken = useSettingsStore((s) => s.hfToken);
  const hfAccountUsername = useSettingsStore((s) => s.hfAccountUsername);
  const hfAccountEmail = useSettingsStore((s) => s.hfAccountEmail);
  const [tokenText, setTokenText] = useState(hfToken);
  const [visible, setVisible] = useState(false);
  const [verifying, setVerifying] = useState(false);
  const [result, setResult] = useState<TokenValidation | null>(null);
  const inFlight = useRef(false);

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
      const answer = await invoke<TokenValidation>("validate_hf_token", { token });
      if (!mounted.current) return;
      // A token changed while the check ran: its answer belongs to the old one.
      if (useSettingsStore.getState().hfToken !== token) return;
      setResult(answer);
      if (answer.valid) {
        const st = useSettingsStore.getState();
        st.setHfAccountUsername(answer.username);
        st.setHfAccountEmail(answer.email);
        st.setHfAccountVerifiedAt(Math.floor(Date.now() / 1000));
        toast({ description: answer.username ? t("settings.tokenValidUser", { username: isolate(answer.username) }) : t("settings.tokenValid"), duration: 3000 });
      } else {
        const key =
          answer.error === "invalid_token"
            ? "settings.tokenInvalid"
            : answer.error === "timeout" || answer.error === "connect_failed"
              ? "settings.tokenNetworkError"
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

  const showAccount = result?.valid === true && !!result.username;

  return (
    <SettingsCard icon={<KeyRound />} title={t("settings.hfTokenTitle")} testId="settings-token" extra={<TokenBadge hfToken={hfToken} result={result} />}>
      <form className="flex flex-col gap-2" onSubmit={(e) => void verify(e)}>
        <div className="relative">
          <Input
            type={visible ? "text" : "password"}
            value={tokenText}
            onChange={(e) => {
              setTokenText(e.target.value);
              setResult(null);
            }}
            onBlur={onBlur}
            placeholder={TOKEN_PLACEHOLDER}
            className="pe-9"
            autoComplete="off"
            spellCheck={false}
            data-testid="token-input"
          />
          <button
            type="button"
            tabIndex={-1}
            className="absolute end-2 top-1/2 border-none bg-transparent p-1"
            style={{ color: colorTokens.textMuted, transform: "translateY(-50%)" }}
            onClick={() => setVisible((v) => !v)}
            data-testid="token-visibility"
          >
            {visible ? <EyeOff className="h-4 w-4" /> : <Eye className="h-4 w-4" />}
          </button>
        </div>
        {formatBad && (
          <p className="text-xs" style={{ color: colorTokens.warning }} data-testid="token-format-warning">
            {t("settings.tokenFormatWarning")}
          </p>
        )}
        <p className={HINT} style={hintStyle}>
          {t("settings.hfTokenHint")}
        </p>
        <p className={HINT} style={hintStyle}>
          {t("settings.tokenUsageHint")}
        </p>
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
      {showAccount && (
        <div
          className="flex items-center gap-2 rounded-md border px-3 py-2 text-xs"
          style={{ background: colorTokens.successSubtle, borderColor: colorTokens.success, color: colorTokens.textSecondary }}
          data-testid="account-panel"
        >
          <CheckCircle2 className="h-4 w-4 shrink-0" style={{ color: colorTokens.success }} />
          <span>
            <span className="font-medium" style={{ color: colorTokens.success }}>
              {result!.username}
            </span>
            {result!.email ? (
              <>
                {" · "}
                <bdi dir="ltr">{result!.email}</bdi>
              </>
            ) : null}
          </span>
        </div>
      )}
    </SettingsCard>
  );
}

// ---------------------------------------------------------------------------------------------

export function SettingsPage() {
  const { t } = useTranslation();
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return (
    <div className="flex max-w-[42rem] flex-col gap-6" data-testid="settings-page">
      <h1 className="text-xl font-bold">{t("settings.title")}</h1>
      <LanguageCard />
      <MirrorCard mounted={mounted} />
      <ProxyCard />
      <DownloadDirCard />
      <DownloadSettingsCard />
      <TokenCard mounted={mounted} />
    </div>
  );
}

// The settings card of the proxy.
import { useTranslation } from "react-i18next";
import { Wifi } from "lucide-react";
import { FieldError } from "../components/ui/field-error";
import { Filled } from "../components/ui/filled";
import { Hint } from "../components/ui/hint";
import { Input } from "../components/ui/input";
import { Label } from "../components/ui/label";
import { Switch } from "../components/ui/switch";
import { rejectionFailure } from "../lib/errors";
import { type ProxyField, useSettingsStore } from "../stores/settingsStore";
import { SettingsCard } from "./SettingsCard";
import { cleanPort } from "./settingsLogic";
import { useProxyFields } from "./useProxyFields";

/** One proxy as an address field and a port field over one stored "host:port" text. */
function ProxyRow({ label, field, store, testId }: { label: string; field: ProxyField; store(v: string): Promise<void>; testId: string }) {
  const { t } = useTranslation();
  const value = useSettingsStore((s) => s[field]);
  const restoreProxy = useSettingsStore((s) => s.restoreProxy);
  const { address, port, problem, commit } = useProxyFields(field, value, store, (v) => restoreProxy(field, v));
  const badPort = problem?.kind === "port";
  const badAddress = problem !== null && !badPort;
  return (
    <div className="flex flex-col gap-1.5" data-testid={testId}>
      <Label>{label}</Label>
      <div className="flex gap-2">
        <Input
          className="flex-1"
          value={address}
          onChange={(e) => commit(e.target.value, port)}
          placeholder={t("settings.proxyAddressPlaceholder")}
          dir="ltr"
          aria-invalid={badAddress}
          data-testid={`${testId}-address`}
        />
        <Input
          className="w-24"
          inputMode="numeric"
          value={port}
          onChange={(e) => commit(address, cleanPort(e.target.value))}
          placeholder={t("settings.proxyPortPlaceholder")}
          dir="ltr"
          aria-invalid={badPort}
          data-testid={`${testId}-port`}
        />
      </div>
      {badPort && (
        <FieldError data-testid={`${testId}-error`}>
          <Filled k="format.labelValue" values={{ label: t("settings.proxyPortPlaceholder") }} parts={{ value: <bdi dir="ltr">1–65535</bdi> }} />
        </FieldError>
      )}
      {problem?.kind === "address" && <FieldError data-testid={`${testId}-error`}>{t("settings.proxyAddressInvalid")}</FieldError>}
      {problem?.kind === "refused" && <FieldError data-testid={`${testId}-error`}>{rejectionFailure(problem.error, t("settings.saveFailed"))}</FieldError>}
    </div>
  );
}

export function ProxyCard() {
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
        <label className="flex items-center gap-2 text-xs text-[var(--text-secondary)]">
          {s.proxyEnabled ? t("settings.proxyEnabled") : t("settings.proxyDisabled")}
          <Switch checked={s.proxyEnabled} onCheckedChange={enable} data-testid="proxy-switch" />
        </label>
      }
    >
      {s.proxyEnabled && (
        <>
          <ProxyRow label={t("settings.proxyHttp")} field="proxyHttp" store={s.setProxyHttp} testId="proxy-http" />
          <ProxyRow label={t("settings.proxyHttps")} field="proxyHttps" store={s.setProxyHttps} testId="proxy-https" />
          <ProxyRow label={t("settings.proxySocks")} field="proxySocks" store={s.setProxySocks} testId="proxy-socks" />
          <div className="flex flex-col gap-1.5">
            <Label>{t("settings.proxyBypass")}</Label>
            <Input
              value={s.proxyNoProxy}
              onChange={(e) => s.setProxyNoProxy(e.target.value)}
              placeholder={t("settings.proxyBypassPlaceholder")}
              dir="ltr"
              data-testid="proxy-bypass"
            />
            <Hint>{t("settings.proxyBypassHint")}</Hint>
          </div>
          <Hint>{t("settings.proxyApplyHint")}</Hint>
        </>
      )}
    </SettingsCard>
  );
}

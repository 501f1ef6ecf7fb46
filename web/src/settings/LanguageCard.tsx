// The settings card of the language.
import { useTranslation } from "react-i18next";
import { Globe } from "lucide-react";
import { Hint } from "../components/ui/hint";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../components/ui/select";
import { effectiveLanguage, supportedLanguages } from "../i18n/languages";
import { useSettingsStore } from "../stores/settingsStore";
import { SettingsCard } from "./SettingsCard";

export function LanguageCard() {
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
      <Hint>{t("settings.langHint")}</Hint>
    </SettingsCard>
  );
}

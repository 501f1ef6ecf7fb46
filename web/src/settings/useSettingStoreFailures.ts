// A setting the native side could not store, shown as a toast.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { onSettingSaveFailure } from "../stores/settingsStore";
import { toastFailure } from "../stores/toastStore";

/** A setting the native side could not store is shown, with the native side's reason. */
export function useSettingStoreFailures() {
  const { t } = useTranslation();
  useEffect(() => onSettingSaveFailure((e) => toastFailure(t("settings.saveFailed"), e)), [t]);
}

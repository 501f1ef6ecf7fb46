import { expect, it, vi } from "vitest";
vi.mock("../lib/bridge", () => import("../test/fakeBridge"));
import deDE from "./locales/de-DE";
import enUS from "./locales/en-US";
import frFR from "./locales/fr-FR";

it("starts with the stored language's table, loads another one when it is chosen, and shows en-US without one", async () => {
  localStorage.setItem("kelvorn-settings", JSON.stringify({ language: "de-DE" }));
  const { default: i18n, i18nReady, changeLanguage, tableLanguages } = await import("./index");
  expect(tableLanguages).toContain("fr-FR");
  await i18nReady;
  expect(i18n.language).toBe("de-DE");
  expect(i18n.t("sidebar.settings")).toBe(deDE["sidebar.settings"]);
  // Nothing else was loaded at the start.
  expect(i18n.hasResourceBundle("fr-FR", "translation")).toBe(false);

  changeLanguage("fr-FR");
  // The texts stay those of the language before until the new table is there.
  expect(i18n.t("sidebar.settings")).toBe(deDE["sidebar.settings"]);
  await vi.waitFor(() => expect(i18n.language).toBe("fr-FR"));
  expect(i18n.t("sidebar.settings")).toBe(frFR["sidebar.settings"]);

  changeLanguage("xx-YY");
  await vi.waitFor(() => expect(i18n.language).toBe("xx-YY"));
  expect(i18n.t("sidebar.settings")).toBe(enUS["sidebar.settings"]);
});

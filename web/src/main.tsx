import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { i18nReady } from "./i18n";
import { loadConfiguredHub } from "./downloads/configuredHub";
import { AppRoot } from "./layout/AppRoot";
import { syncSettingsWithNative } from "./stores/settingsStore";
import "./styles.css";

// Every module of the page has run by now: a start-up measure reads how long that took.
performance.mark("page-module-start");

void syncSettingsWithNative();
void loadConfiguredHub();

// The first render shows the start language's texts, never the fallback's for a moment.
void i18nReady.then(() =>
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  ),
);

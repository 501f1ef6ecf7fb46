import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./i18n";
import { loadConfiguredHub } from "./downloads/configuredHub";
import { AppRoot } from "./layout/AppRoot";
import { syncSettingsWithNative } from "./stores/settingsStore";
import "./styles.css";

void syncSettingsWithNative();
void loadConfiguredHub();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./i18n";
import { AppRoot } from "./layout/AppRoot";
import { syncSettingsWithNative } from "./stores/settingsStore";
import "./styles.css";

void syncSettingsWithNative();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);

// The page module: the settings and the hub in use loaded, then the first render once the start language's texts are there.
import { StrictMode } from "react";
import { createRoot, hydrateRoot } from "react-dom/client";
import { i18nReady } from "./i18n";
import { takeOverFirstFrame } from "./layout/firstFrameTakeOver";
import { AppRoot } from "./layout/AppRoot";
import { loadConfiguredHub } from "./stores/configuredHub";
import { syncSettingsWithNative } from "./stores/settingsStore";
import "./styles.css";

// Every module of the page has run by now: a start-up measure reads how long that took.
performance.mark("page-module-start");

void syncSettingsWithNative();
loadConfiguredHub();

// The first render shows the start language's texts, never the fallback's for a moment. When the
// entry page has already drawn the first frame, React takes that markup over as it stands.
void i18nReady.then(() => {
  const root = document.getElementById("root")!;
  const app = (
    <StrictMode>
      <AppRoot />
    </StrictMode>
  );
  if (!takeOverFirstFrame(root)) {
    createRoot(root).render(app);
    return;
  }
  performance.mark("first-frame-taken-over");
  hydrateRoot(root, app, {
    // A first frame unlike React's own render is replaced by it; a test reads this mark.
    onRecoverableError(error) {
      performance.mark("first-frame-mismatch", { detail: String(error) });
      console.error("first frame replaced:", error);
    },
  });
});

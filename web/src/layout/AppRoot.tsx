import { App } from "./App";
import { ErrorBoundary } from "./ErrorFallback";
import { Toaster } from "./Toaster";

export function AppRoot() {
  return (
    <ErrorBoundary>
      <App />
      <Toaster />
    </ErrorBoundary>
  );
}

// The page's root: the app within its error boundary, and the toaster.
import { useEffect } from "react";
import { later } from "../lib/later";
import { useToastStore } from "../stores/toastStore";
import { App } from "./App";
import { ErrorBoundary } from "./ErrorFallback";

// No toast is shown in the first frame: the toaster comes after it, or with the first toast.
const Toaster = later(() => import("./Toaster").then((m) => m.Toaster));

function ToasterWhenNeeded() {
  useEffect(() => {
    const loadOnToast = ({ toasts }: { toasts: readonly unknown[] }) => {
      if (toasts.length > 0) void Toaster.load();
    };
    loadOnToast(useToastStore.getState());
    return useToastStore.subscribe(loadOnToast);
  }, []);
  return <Toaster.Show />;
}

export function AppRoot() {
  return (
    <ErrorBoundary>
      <App />
      <ToasterWhenNeeded />
    </ErrorBoundary>
  );
}

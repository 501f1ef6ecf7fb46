// The error boundary and what it shows in place of a page that failed.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { PlainButton } from "../components/ui/plain-button";

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && "message" in error) return String((error as { message: unknown }).message);
  return String(error);
}

// Fixed colours: the fallback must not depend on the theme that may have failed.
function ErrorFallback({ error }: { error: unknown }) {
  const { t } = useTranslation();
  return (
    <div role="alert" data-testid="error-fallback" className="flex h-screen flex-col items-center justify-center bg-[#09090b] p-6 text-center text-[#f4f4f5]">
      <h1 className="m-0 mb-2 text-lg font-semibold">{t("error.applicationTitle")}</h1>
      <p className="m-0 max-w-2xl text-sm break-words text-[#9f9fa9]">{messageOf(error)}</p>
      <PlainButton className="mt-4 cursor-pointer rounded border-0 bg-[#0092b8] px-4 py-2 text-sm text-inherit" onClick={() => window.location.reload()}>
        {t("error.reload")}
      </PlainButton>
    </div>
  );
}

interface BoundaryState {
  failed: boolean;
  error: unknown;
}

/** Replaces everything below it with ErrorFallback after a rendering error. */
export class ErrorBoundary extends Component<{ children: ReactNode }, BoundaryState> {
  state: BoundaryState = { failed: false, error: null };

  static getDerivedStateFromError(error: unknown): BoundaryState {
    return { failed: true, error };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("Rendering failed", error, info.componentStack);
  }

  render() {
    return this.state.failed ? <ErrorFallback error={this.state.error} /> : this.props.children;
  }
}

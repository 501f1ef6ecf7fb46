import type { CSSProperties } from "react";

/** Palette references for inline styles; the values live on :root in styles.css. */
export const colorTokens = {
  bgDeepest: "var(--bg-deepest)",
  bgPrimary: "var(--bg-primary)",
  bgSecondary: "var(--bg-secondary)",
  bgElevated: "var(--bg-elevated)",
  bgHover: "var(--bg-hover)",
  textPrimary: "var(--text-primary)",
  textSecondary: "var(--text-secondary)",
  textMuted: "var(--text-muted)",
  accent: "var(--accent)",
  accentForeground: "var(--accent-foreground)",
  accentSubtle: "var(--accent-subtle)",
  borderSubtle: "var(--border-subtle)",
  borderDefault: "var(--border-default)",
  success: "var(--success)",
  successSubtle: "var(--success-subtle)",
  warning: "var(--warning)",
  warningSubtle: "var(--warning-subtle)",
  error: "var(--error)",
  errorSubtle: "var(--error-subtle)",
} as const;

export const surfaceStyles = {
  shell: { background: colorTokens.bgDeepest, color: colorTokens.textPrimary },
  titlebar: {
    background: colorTokens.bgDeepest,
    borderBottomColor: colorTokens.borderSubtle,
    color: colorTokens.textPrimary,
  },
  mainContent: { background: colorTokens.bgDeepest },
} satisfies Record<string, CSSProperties>;

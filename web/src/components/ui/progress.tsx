// A progress bar in one of the page's tones.
import type { HTMLAttributes } from "react";
import { cn } from "../../lib/utils";
import { colorTokens } from "../../theme";

export type ProgressTone = "accent" | "muted" | "success" | "error";

const toneColours: Record<ProgressTone, string> = {
  accent: colorTokens.accent,
  muted: colorTokens.textMuted,
  success: colorTokens.success,
  error: colorTokens.error,
};

export interface ProgressBarProps extends HTMLAttributes<HTMLDivElement> {
  /** 0 to 100. */
  value: number;
  tone?: ProgressTone;
  /** Drawn half transparent (a paused task). */
  dimmed?: boolean;
  /** The filled part's own attributes (a test id). */
  barProps?: HTMLAttributes<HTMLDivElement> & Record<`data-${string}`, string>;
}

/** A rounded track with its filled part; the width moves smoothly. */
export function ProgressBar({ value, tone = "accent", dimmed = false, barProps, className, style, ...props }: ProgressBarProps) {
  return (
    <div className={cn("h-2 overflow-hidden rounded-full", className)} style={{ background: colorTokens.bgHover, ...style }} {...props}>
      <div
        className="h-full rounded-full transition-[width] duration-300 ease-out"
        {...barProps}
        style={{ width: `${value}%`, background: toneColours[tone], opacity: dimmed ? 0.5 : 1 }}
      />
    </div>
  );
}

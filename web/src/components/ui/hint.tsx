// A muted line of help text.
import type { HTMLAttributes } from "react";
import { cn } from "../../lib/utils";
import { colorTokens } from "../../theme";

/** The small muted text under a setting or a field. */
export function Hint({ className, style, ...props }: HTMLAttributes<HTMLParagraphElement>) {
  return <p className={cn("text-[10px]", className)} style={{ color: colorTokens.textMuted, ...style }} {...props} />;
}

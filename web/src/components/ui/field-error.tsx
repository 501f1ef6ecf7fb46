// The error line under a form field.
import type { HTMLAttributes } from "react";
import { cn } from "../../lib/utils";
import { colorTokens } from "../../theme";

export interface FieldErrorProps extends HTMLAttributes<HTMLParagraphElement> {
  /** "warning": the value is kept but looks wrong; "error": it is not taken. */
  tone?: "error" | "warning";
}

/** What is wrong with a field's value, under the field. */
export function FieldError({ tone = "error", className, style, ...props }: FieldErrorProps) {
  return <p className={cn("text-xs", className)} style={{ color: tone === "warning" ? colorTokens.warning : colorTokens.error, ...style }} {...props} />;
}

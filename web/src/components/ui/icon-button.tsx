// A button that shows only an icon, with its name for the tooltip and the screen reader.
import { forwardRef, type ButtonHTMLAttributes } from "react";
import { cn } from "../../lib/utils";
import { colorTokens } from "../../theme";

/** A bare button holding one icon, in the muted text colour (inside a field, beside a title). */
export const IconButton = forwardRef<HTMLButtonElement, ButtonHTMLAttributes<HTMLButtonElement>>(function IconButton(
  { className, style, type = "button", ...props },
  ref,
) {
  return (
    <button ref={ref} type={type} className={cn("border-none bg-transparent p-1", className)} style={{ color: colorTokens.textMuted, ...style }} {...props} />
  );
});

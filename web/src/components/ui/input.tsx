// A one-line text field.
import { forwardRef, type InputHTMLAttributes } from "react";
import { withCallerClasses } from "../../lib/utils";
import { colorTokens } from "../../theme";

const INPUT_CLASSES =
  "flex h-9 w-full min-w-0 rounded-md border border-solid py-1 text-sm shadow-sm outline-none transition-colors " +
  "focus-visible:ring-1 focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-60 " +
  "file:border-0 file:bg-transparent file:text-sm file:font-medium";
const PLAIN_PADDING = " px-3";
// Room for an icon drawn over the field's start (a search glass).
const ICON_PADDING = " ps-9 pe-3";

export interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  /** Leaves room at the start for an icon placed over the field. */
  iconStart?: boolean;
}

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input({ className, type, style, iconStart = false, ...props }, ref) {
  return (
    <input
      ref={ref}
      type={type}
      className={withCallerClasses(INPUT_CLASSES + (iconStart ? ICON_PADDING : PLAIN_PADDING), className)}
      style={{ background: colorTokens.bgSecondary, borderColor: colorTokens.borderDefault, color: colorTokens.textPrimary, ...style }}
      {...props}
    />
  );
});

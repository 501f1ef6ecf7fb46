import { forwardRef, type InputHTMLAttributes } from "react";
import { withCallerClasses } from "../../lib/utils";
import { colorTokens } from "../../theme";

const INPUT_CLASSES =
  "flex h-9 w-full min-w-0 rounded-md border border-solid px-3 py-1 text-sm shadow-sm outline-none transition-colors " +
  "focus-visible:ring-1 focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-60 " +
  "file:border-0 file:bg-transparent file:text-sm file:font-medium";

export const Input = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function Input({ className, type, style, ...props }, ref) {
  return (
    <input
      ref={ref}
      type={type}
      className={withCallerClasses(INPUT_CLASSES, className)}
      style={{ background: colorTokens.bgSecondary, borderColor: colorTokens.borderDefault, color: colorTokens.textPrimary, ...style }}
      {...props}
    />
  );
});

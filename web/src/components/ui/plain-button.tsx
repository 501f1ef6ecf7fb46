// A button without the page's button styles.
import { forwardRef, type ButtonHTMLAttributes } from "react";

/**
 * A button drawn only by the caller's classes (a chip, a menu entry, a link in a sentence, a
 * window control): never a form's submit button, whatever form it lands in.
 */
export const PlainButton = forwardRef<HTMLButtonElement, ButtonHTMLAttributes<HTMLButtonElement>>(function PlainButton({ type = "button", ...props }, ref) {
  return <button ref={ref} type={type} {...props} />;
});

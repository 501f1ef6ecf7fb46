// A table column's sort button.
import type { ButtonHTMLAttributes } from "react";
import { ArrowUpDown } from "lucide-react";
import { cn } from "../../lib/utils";

/** A column's title that sorts the list by it, with the sort arrows after it. */
export function SortButton({ className, children, type = "button", ...props }: ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button type={type} className={cn("items-center gap-1 hover:text-[var(--text-primary)]", className)} {...props}>
      {children}
      <ArrowUpDown className="h-3 w-3" />
    </button>
  );
}

// A button that shows whether its choice is the one taken.
import type { ButtonHTMLAttributes, ReactNode } from "react";
import { cn } from "../../lib/utils";

export interface ChoiceButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "title"> {
  icon: ReactNode;
  /** Classes of the tile behind the icon (its background). */
  tile: string;
  title: string;
  titleClass?: string;
  hint: string;
}

/** One answer of a dialog that offers a few: an icon on a tile, a title and a line under it. */
export function ChoiceButton({ icon, tile, title, titleClass, hint, className, type = "button", ...props }: ChoiceButtonProps) {
  return (
    <button
      type={type}
      className={cn(
        "flex w-full items-center gap-3 rounded-[var(--radius-md)] border border-[var(--border-default)] p-3 text-start transition-colors hover:bg-[var(--bg-hover)]",
        className,
      )}
      {...props}
    >
      <span className={cn("flex h-9 w-9 shrink-0 items-center justify-center rounded-[var(--radius-md)]", tile)}>{icon}</span>
      <span className="flex min-w-0 flex-col">
        <span className={cn("text-sm font-medium text-[var(--text-primary)]", titleClass)}>{title}</span>
        <span className="text-xs text-[var(--text-muted)]">{hint}</span>
      </span>
    </button>
  );
}

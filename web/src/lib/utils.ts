// Class names joined and merged.
import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/** Joins class values and lets later utility classes override earlier conflicting ones. */
export function cn(...values: ClassValue[]): string {
  return twMerge(clsx(values));
}

/**
 * A building block's own classes (none of which conflict) with a caller's: merged only when the
 * caller gave some. The merge's first use builds its whole class table (some 15 ms in the
 * engine), which the window's first frame then does without.
 */
export function withCallerClasses(own: string, caller: string | undefined): string {
  return caller ? twMerge(own, caller) : own;
}

/** Builds the merge's class table now (once the first frame is out), not in the first table's render. */
export function warmClassMerge(): void {
  twMerge("");
}

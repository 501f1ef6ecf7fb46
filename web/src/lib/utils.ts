import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/** Joins class values and lets later utility classes override earlier conflicting ones. */
export function cn(...values: ClassValue[]): string {
  return twMerge(clsx(values));
}

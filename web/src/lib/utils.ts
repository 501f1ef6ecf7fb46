import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/** Joins class values and lets later utility classes override earlier conflicting ones. */
export function mergeClasses(...values: ClassValue[]): string {
  return twMerge(clsx(values));
}

/** Short name used by the styled building blocks and the screens. */
export const cn = mergeClasses;

// A small rounded label in one of the page's tones.
import type { CSSProperties, HTMLAttributes } from "react";
import { cva, type VariantProps } from "class-variance-authority";
import { withCallerClasses } from "../../lib/utils";
import { colorTokens } from "../../theme";

const badgeVariants = cva("inline-flex items-center rounded-full px-2.5 py-0.5 text-xs font-medium whitespace-nowrap transition-colors", {
  variants: {
    variant: {
      default: "",
      secondary: "",
      destructive: "",
      outline: "border border-solid",
      muted: "border border-solid",
      success: "border border-solid",
      danger: "border border-solid",
      info: "border border-solid",
      verifying: "",
    },
  },
  defaultVariants: { variant: "default" },
});

type BadgeVariant = NonNullable<VariantProps<typeof badgeVariants>["variant"]>;

const variantColors: Record<BadgeVariant, CSSProperties> = {
  default: { background: colorTokens.accentSubtle, color: colorTokens.accent },
  secondary: { background: colorTokens.bgHover, color: colorTokens.textMuted },
  destructive: { background: colorTokens.errorSubtle, color: colorTokens.error },
  outline: { background: "transparent", color: colorTokens.textSecondary, borderColor: colorTokens.borderDefault },
  // Outlined states: unset, good, bad, and set but not checked.
  muted: { background: "transparent", color: colorTokens.textMuted, borderColor: colorTokens.borderDefault },
  success: { background: colorTokens.successSubtle, color: colorTokens.success, borderColor: colorTokens.success },
  danger: { background: colorTokens.errorSubtle, color: colorTokens.error, borderColor: colorTokens.error },
  info: { background: "var(--info-subtle)", color: "var(--info)", borderColor: "var(--info)" },
  // A task whose file is being checked.
  verifying: { background: "#ac4bff33", color: "#ac4bff" },
};

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement>, VariantProps<typeof badgeVariants> {}

export function Badge({ className, variant, style, ...props }: BadgeProps) {
  const v: BadgeVariant = variant ?? "default";
  return <span className={withCallerClasses(badgeVariants({ variant: v }), className)} style={{ ...variantColors[v], ...style }} {...props} />;
}

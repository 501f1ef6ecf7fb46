// The page's button in its variants and sizes.
import { forwardRef, type ButtonHTMLAttributes, type CSSProperties, type MouseEvent } from "react";
import { Slot } from "@radix-ui/react-slot";
import { cva, type VariantProps } from "class-variance-authority";
import { withCallerClasses } from "../../lib/utils";
import { colorTokens } from "../../theme";

const buttonVariants = cva(
  "press-scale inline-flex items-center justify-center gap-2 whitespace-nowrap rounded-md font-medium " +
    "transition-[color,background-color,border-color,opacity,transform] duration-150 outline-none " +
    "focus-visible:ring-1 focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-50 " +
    "[&_svg]:pointer-events-none [&_svg]:size-4 [&_svg]:shrink-0 cursor-pointer",
  {
    variants: {
      variant: {
        default: "shadow-sm hover:brightness-110",
        destructive: "shadow-sm hover:brightness-110",
        outline: "border border-solid hover:bg-[var(--bg-hover)]",
        outlineDanger: "border border-solid hover:bg-[var(--bg-hover)]",
        ghost: "hover:bg-[var(--bg-hover)]",
      },
      size: {
        // Each size names its text size, so that no class of a variant overrides the base's.
        default: "h-9 px-4 py-2 text-sm",
        sm: "h-8 px-3 text-xs",
        icon: "size-9 text-sm",
      },
    },
    defaultVariants: { variant: "default", size: "default" },
  },
);

type ButtonVariant = NonNullable<VariantProps<typeof buttonVariants>["variant"]>;

// Colours come from the palette as inline styles, so a caller's own style wins.
const variantColors: Record<ButtonVariant, CSSProperties> = {
  default: { background: colorTokens.accent, color: colorTokens.accentForeground },
  destructive: { background: colorTokens.error, color: colorTokens.accentForeground },
  outline: { background: "transparent", color: colorTokens.textSecondary, borderColor: colorTokens.borderDefault },
  outlineDanger: { background: "transparent", color: colorTokens.error, borderColor: colorTokens.borderDefault },
  ghost: { background: "transparent", color: colorTokens.textSecondary },
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement>, VariantProps<typeof buttonVariants> {
  asChild?: boolean;
  ripple?: boolean;
}

/** Restarts the ripple animation of `el` from the press point of `e`. */
function playRipple(el: HTMLElement, e: MouseEvent) {
  const box = el.getBoundingClientRect();
  const x = box.width > 0 ? ((e.clientX - box.left) / box.width) * 100 : 50;
  const y = box.height > 0 ? ((e.clientY - box.top) / box.height) * 100 : 50;
  el.style.setProperty("--ripple-x", `${Math.round(x * 10) / 10}%`);
  el.style.setProperty("--ripple-y", `${Math.round(y * 10) / 10}%`);
  el.classList.remove("rippling");
  void el.offsetWidth; // a layout between removal and re-adding restarts the animation
  el.classList.add("rippling");
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { className, variant, size, asChild = false, ripple = false, style, onMouseDown, ...props },
  ref,
) {
  const Comp = asChild ? Slot : "button";
  const v: ButtonVariant = variant ?? "default";
  return (
    <Comp
      ref={ref}
      className={withCallerClasses(buttonVariants({ variant: v, size, className: ripple && "btn-ripple" }), className)}
      style={{ ...variantColors[v], ...style }}
      onMouseDown={(e: MouseEvent<HTMLButtonElement>) => {
        if (ripple) playRipple(e.currentTarget, e);
        onMouseDown?.(e);
      }}
      {...props}
    />
  );
});

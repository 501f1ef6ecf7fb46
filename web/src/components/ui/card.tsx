// A card and its header, title, description, content and footer.
import { forwardRef, type CSSProperties, type HTMLAttributes } from "react";
import { cn } from "../../lib/utils";
import { colorTokens } from "../../theme";

type DivProps = HTMLAttributes<HTMLDivElement>;

// A card whose content is being checked glows in the verifying badge's colour.
const VERIFYING: CSSProperties = { borderColor: "#ac4bff80", boxShadow: "0 0 12px rgba(168, 85, 247, 0.15)" };

export interface CardProps extends DivProps {
  verifying?: boolean;
}

export const Card = forwardRef<HTMLDivElement, CardProps>(function Card({ className, style, verifying = false, ...props }, ref) {
  return (
    <div
      ref={ref}
      className={cn("rounded-lg border border-solid", className)}
      style={{
        background: colorTokens.bgSecondary,
        borderColor: colorTokens.borderSubtle,
        color: colorTokens.textPrimary,
        ...(verifying ? VERIFYING : undefined),
        ...style,
      }}
      {...props}
    />
  );
});

export const CardHeader = forwardRef<HTMLDivElement, DivProps>(function CardHeader({ className, ...props }, ref) {
  return <div ref={ref} className={cn("flex flex-col gap-1.5 p-5", className)} {...props} />;
});

export const CardTitle = forwardRef<HTMLHeadingElement, HTMLAttributes<HTMLHeadingElement>>(function CardTitle({ className, style, ...props }, ref) {
  return (
    <h3 ref={ref} className={cn("m-0 font-semibold leading-none tracking-tight", className)} style={{ color: colorTokens.textPrimary, ...style }} {...props} />
  );
});

export interface CardDescriptionProps extends HTMLAttributes<HTMLParagraphElement> {
  /** In the muted text colour (a line under a small card's title). */
  muted?: boolean;
}

export const CardDescription = forwardRef<HTMLParagraphElement, CardDescriptionProps>(function CardDescription(
  { className, style, muted = false, ...props },
  ref,
) {
  return (
    <p ref={ref} className={cn("m-0 text-sm", className)} style={{ color: muted ? colorTokens.textMuted : colorTokens.textSecondary, ...style }} {...props} />
  );
});

export const CardContent = forwardRef<HTMLDivElement, DivProps>(function CardContent({ className, ...props }, ref) {
  return <div ref={ref} className={cn("p-5 pt-0", className)} {...props} />;
});

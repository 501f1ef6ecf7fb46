import { forwardRef, type HTMLAttributes } from "react";
import { cn } from "../../lib/utils";
import { colorTokens } from "../../theme";

type DivProps = HTMLAttributes<HTMLDivElement>;

export const Card = forwardRef<HTMLDivElement, DivProps>(function Card({ className, style, ...props }, ref) {
  return (
    <div
      ref={ref}
      className={cn("rounded-lg border border-solid", className)}
      style={{ background: colorTokens.bgSecondary, borderColor: colorTokens.borderSubtle, color: colorTokens.textPrimary, ...style }}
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

export const CardDescription = forwardRef<HTMLParagraphElement, HTMLAttributes<HTMLParagraphElement>>(function CardDescription(
  { className, style, ...props },
  ref,
) {
  return <p ref={ref} className={cn("m-0 text-sm", className)} style={{ color: colorTokens.textSecondary, ...style }} {...props} />;
});

export const CardContent = forwardRef<HTMLDivElement, DivProps>(function CardContent({ className, ...props }, ref) {
  return <div ref={ref} className={cn("p-5 pt-0", className)} {...props} />;
});

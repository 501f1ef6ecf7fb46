// An on/off switch.
import { forwardRef, type ComponentPropsWithoutRef, type ElementRef } from "react";
import * as SwitchPrimitive from "@radix-ui/react-switch";
import { cn } from "../../lib/utils";

export const Switch = forwardRef<ElementRef<typeof SwitchPrimitive.Root>, ComponentPropsWithoutRef<typeof SwitchPrimitive.Root>>(function Switch(
  { className, ...props },
  ref,
) {
  return (
    <SwitchPrimitive.Root
      ref={ref}
      className={cn(
        "peer inline-flex h-5 w-9 shrink-0 cursor-pointer items-center rounded-full border-2 border-solid border-transparent p-0 transition-colors",
        "outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-50",
        "data-[state=checked]:bg-[var(--accent)] data-[state=unchecked]:bg-[var(--border-default)]",
        className,
      )}
      {...props}
    >
      <SwitchPrimitive.Thumb
        className={cn("pointer-events-none block size-4 rounded-full bg-[var(--bg-deepest)] shadow-lg transition-transform", "switch-thumb")}
      />
    </SwitchPrimitive.Root>
  );
});

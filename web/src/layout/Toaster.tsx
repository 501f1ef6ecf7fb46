// The toasts drawn in a corner of the window.
import * as ToastPrimitive from "@radix-ui/react-toast";
import { X } from "lucide-react";
import { useTranslation } from "react-i18next";
import { cn } from "../lib/utils";
import { useToast } from "../stores/toastStore";

/** The toasts of the toast store, newest first; the store owns their timers. */
export function Toaster() {
  const { toasts } = useToast();
  const { t } = useTranslation();
  return (
    <ToastPrimitive.Provider swipeDirection="right" duration={Number.POSITIVE_INFINITY}>
      {toasts.map(({ id, title, description, variant, open, onOpenChange }) => (
        <ToastPrimitive.Root
          key={id}
          open={open}
          onOpenChange={onOpenChange}
          duration={Number.POSITIVE_INFINITY}
          data-variant={variant ?? "default"}
          className={cn(
            "toast-anim group pointer-events-auto relative flex w-full items-center justify-between gap-4 overflow-hidden",
            // The end padding keeps the text clear of the close cross in the corner.
            "rounded-md border border-solid border-[var(--border-default)] bg-[var(--bg-elevated)] p-4 pe-8 text-[var(--text-primary)] shadow-lg",
          )}
        >
          {/* A long word (an address, a path) breaks anywhere rather than running out of the toast. */}
          <div className="grid min-w-0 flex-1 gap-1 wrap-anywhere">
            {title && <ToastPrimitive.Title className="text-sm font-semibold">{title}</ToastPrimitive.Title>}
            {description && (
              // A description is often a failure text of the native side, in English: it keeps its own direction.
              <ToastPrimitive.Description dir="auto" className={cn("text-sm opacity-90", title && "text-xs")}>
                {description}
              </ToastPrimitive.Description>
            )}
          </div>
          <ToastPrimitive.Close
            aria-label={t("dialog.close")}
            className={cn(
              "absolute end-1 top-1 cursor-pointer rounded-md border-0 bg-transparent p-1 opacity-0 transition-opacity",
              "group-hover:opacity-100 focus:opacity-100 focus:outline-none",
              variant === "destructive" ? "text-[#ffa2a2] hover:text-[#fef2f2]" : "text-[#ededef80]",
            )}
            onClick={() => onOpenChange(false)}
          >
            <X className="size-4" />
          </ToastPrimitive.Close>
        </ToastPrimitive.Root>
      ))}
      <ToastPrimitive.Viewport className="fixed end-4 top-16 z-[100] m-0 flex max-h-screen w-full list-none flex-col gap-2 p-0 outline-none md:max-w-[380px]" />
    </ToastPrimitive.Provider>
  );
}

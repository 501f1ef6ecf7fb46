// The faces and sizes of the table, its chips, footers and card. The engine looks a font up for
// every new size and weight, through each family of the theme's list that the system lacks, and
// the first table would pay all of that inside its layout.
import { useEffect, useState } from "react";

const WARM_CLASSES = [
  "text-sm",
  "text-sm font-medium",
  "text-xs",
  "text-xs font-medium",
  "text-[10px] font-medium",
  "text-[11px] font-medium",
  "font-mono text-xs",
  "font-semibold",
];

/**
 * Hidden text in the table's fonts, laid out once the page is idle, before any listing: the
 * first table then finds its fonts resolved.
 */
export function TableFontsWarmup() {
  const [on, setOn] = useState(false);
  useEffect(() => {
    if (typeof window.requestIdleCallback !== "function") return;
    const id = window.requestIdleCallback(() => setOn(true), { timeout: 2000 });
    return () => window.cancelIdleCallback(id);
  }, []);
  if (!on) return null;
  return (
    <div aria-hidden="true" className="pointer-events-none invisible absolute top-0 left-0 h-0 w-0 overflow-hidden" data-testid="table-fonts">
      {WARM_CLASSES.map((c) => (
        <span key={c} className={`${c} whitespace-nowrap`}>
          Aa0.Q_ (1) · 9.9 GB
        </span>
      ))}
    </div>
  );
}

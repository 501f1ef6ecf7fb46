// A row of the file table and its tick box.
import { memo } from "react";
import { shownText } from "../lib/bidi";
import { formatBytes } from "../lib/format";
import type { FileRow } from "./fileModel";
import { PlainButton } from "../components/ui/plain-button";

// A page shows 50 rows and every filter change draws them anew, so a row is kept cheap: plain
// elements with fixed classes (the same look as the shared checkbox and outline badge) and one
// icon element shared by all rows.
const CHECK_CLASS =
  "inline-flex size-4 shrink-0 cursor-pointer items-center justify-center rounded-sm border border-solid p-0 shadow outline-none focus-visible:ring-1 focus-visible:ring-ring";
const CHECK_OFF = `${CHECK_CLASS} border-[var(--text-muted)] bg-transparent`;
const CHECK_ON = `${CHECK_CLASS} border-[var(--accent)] bg-[var(--accent)] text-[var(--accent-foreground)]`;
const TICK = (
  <svg viewBox="0 0 24 24" className="size-3.5" fill="none" stroke="currentColor" strokeWidth="3" strokeLinecap="round" strokeLinejoin="round">
    <path d="M20 6 9 17l-5-5" />
  </svg>
);
const DASH = (
  <svg viewBox="0 0 24 24" className="size-3.5" fill="none" stroke="currentColor" strokeWidth="3" strokeLinecap="round">
    <path d="M5 12h14" />
  </svg>
);
const FILE_ICON = (
  <svg
    viewBox="0 0 24 24"
    className="h-4 w-4 shrink-0 text-[var(--text-muted)]"
    fill="none"
    stroke="currentColor"
    strokeWidth="2"
    strokeLinecap="round"
    strokeLinejoin="round"
    aria-hidden="true"
  >
    <path d="M15 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V7Z" />
    <path d="M14 2v4a2 2 0 0 0 2 2h4" />
  </svg>
);
const TAG_CLASS =
  "inline-flex shrink-0 items-center rounded-full border border-solid border-[var(--border-default)] bg-transparent px-1.5 py-0 text-[10px] font-medium text-[var(--text-secondary)]";
const ROW_ON = "border-t border-[var(--border-subtle)] bg-[var(--accent-subtle)]";
const ROW_OFF = "border-t border-[var(--border-subtle)] hover:bg-[var(--bg-hover)]";

export function Tick({ checked, label, onToggle, testId }: { checked: boolean | "indeterminate"; label: string; onToggle: () => void; testId?: string }) {
  return (
    <PlainButton
      role="checkbox"
      aria-checked={checked === "indeterminate" ? "mixed" : checked}
      aria-label={label}
      data-state={checked === "indeterminate" ? "indeterminate" : checked ? "checked" : "unchecked"}
      className={checked ? CHECK_ON : CHECK_OFF}
      onClick={onToggle}
      data-testid={testId}
    >
      {checked === "indeterminate" ? DASH : checked ? TICK : null}
    </PlainButton>
  );
}

// Rows are keyed by their place on the page, so a new page or filter rewrites the texts of the
// rows already drawn instead of making 50 new ones (new elements need their whole style
// worked out; changed texts only a new layout).
export const FileLine = memo(function FileLine({ row, selected, onToggle }: { row: FileRow; selected: boolean; onToggle: (path: string) => void }) {
  const { path, ext } = row;
  const shown = shownText(path);
  return (
    <tr className={selected ? ROW_ON : ROW_OFF} data-row={path} data-selected={selected || undefined}>
      <td className="h-9 px-3">
        <Tick checked={selected} label={shown} onToggle={() => onToggle(path)} />
      </td>
      <td className="h-9 px-3">
        <div className="flex min-w-0 items-center gap-2">
          {FILE_ICON}
          <span className="max-w-[400px] truncate" dir="ltr" title={shown} data-testid="file-path">
            {shown}
          </span>
          {ext !== "" && (
            <span className={TAG_CLASS} dir="ltr">
              {ext}
            </span>
          )}
          {row.lfs && <span className={TAG_CLASS}>LFS</span>}
        </div>
      </td>
      <td className="h-9 px-3 text-[var(--text-muted)]">
        <bdi>{formatBytes(row.size)}</bdi>
      </td>
    </tr>
  );
});

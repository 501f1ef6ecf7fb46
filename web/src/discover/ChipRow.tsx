// A row of filter chips (formats, quantisations), "All" first.
import { Star } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { Chip } from "./fileModel";
import { PlainButton } from "../components/ui/plain-button";

const CHIP_CLASS = "inline-flex h-6 items-center gap-1 rounded-full px-2.5 text-[11px] font-medium transition-colors";
const CHIP_ON = `${CHIP_CLASS} bg-[var(--accent)] text-[var(--accent-foreground)]`;
const CHIP_OFF = `${CHIP_CLASS} border border-[var(--border-default)] bg-[var(--bg-hover)] text-[var(--text-secondary)] hover:text-[var(--text-primary)]`;

// Stands for the chip's value while the table's text is filled in.
const VALUE_MARK = "\uE000";

/** A chip's value with its count, in the language's digits and brackets ("(5)", "（5）", "(۵)"). */
function ChipText({ value, count }: { value: string; count: number }) {
  const { t } = useTranslation();
  const [before, after = ""] = t("format.labelCount", { label: VALUE_MARK, number: count }).split(VALUE_MARK);
  return (
    <>
      {before && <span className="opacity-60">{before}</span>}
      <span dir="ltr">{value}</span>
      <span className="opacity-60">{after}</span>
    </>
  );
}

export function ChipRow({
  label,
  allLabel,
  chips,
  active,
  onPick,
  testId,
}: {
  label: string;
  allLabel: string;
  chips: Chip[];
  active: string | null;
  onPick: (value: string | null) => void;
  testId: string;
}) {
  if (chips.length === 0) return null;
  const chipClass = (on: boolean) => (on ? CHIP_ON : CHIP_OFF);
  return (
    <div className="flex flex-wrap items-center gap-1.5" data-testid={testId}>
      <span className="me-1 text-xs font-medium text-[var(--text-muted)]">{label}</span>
      <PlainButton className={chipClass(active === null)} onClick={() => onPick(null)} data-chip="">
        {allLabel}
      </PlainButton>
      {chips.map((c) => (
        <PlainButton key={c.value} className={chipClass(active === c.value)} onClick={() => onPick(c.value)} data-chip={c.value}>
          {c.recommended && <Star className="h-3 w-3 fill-yellow-500 text-yellow-500" />}
          <ChipText value={c.value} count={c.count} />
        </PlainButton>
      ))}
    </div>
  );
}

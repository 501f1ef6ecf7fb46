// The buttons a card shows for its task's status.
import { useTranslation } from "react-i18next";
import { FolderOpen, Globe, Loader2, Pause, Play, RefreshCw, Shield, X } from "lucide-react";
import { Button } from "../components/ui/button";
import type { CardButton, RetryKind } from "./logic";

export interface CardButtonsProps {
  buttons: CardButton[];
  resuming: boolean;
  retrying: boolean;
  proxyEnabled: boolean;
  onHub: boolean;
  pause: () => void;
  cancel: () => void;
  resume: () => void;
  retry: (kind: RetryKind) => void;
  openFolder: () => void;
}

const SMALL = "h-7 text-xs [&_svg]:size-3";

export function CardButtons({ buttons, resuming, retrying, proxyEnabled, onHub, pause, cancel, resume, retry, openFolder }: CardButtonsProps) {
  const { t } = useTranslation();
  if (buttons.length === 0) return null;
  return (
    <div className="mt-3 flex flex-wrap gap-1.5">
      {buttons.map((b) => {
        switch (b) {
          case "pause":
            return (
              <Button key={b} variant="outline" size="sm" className={SMALL} onClick={pause} data-testid="card-pause">
                <Pause />
                {t("downloadCard.pause")}
              </Button>
            );
          case "cancel":
            return (
              <Button key={b} variant="outlineDanger" size="sm" className={SMALL} onClick={cancel} data-testid="card-cancel">
                <X />
                {t("downloadCard.cancel")}
              </Button>
            );
          case "retry":
            return (
              <Button key={b} size="sm" ripple className={SMALL} disabled={retrying} onClick={() => retry("retry")} data-testid="card-retry">
                {retrying ? <Loader2 className="animate-spin" /> : <RefreshCw />}
                {t("downloadCard.retry")}
              </Button>
            );
          case "switch":
            return (
              <Button key={b} variant="outline" size="sm" className={SMALL} disabled={retrying} onClick={() => retry("switch")} data-testid="card-switch">
                {proxyEnabled ? <Shield /> : <Globe />}
                {onHub ? t("downloadCard.switchMirror") : t("downloadCard.switchOfficial")}
              </Button>
            );
          case "resume":
            return (
              <Button key={b} size="sm" ripple className={SMALL} disabled={resuming} onClick={resume} data-testid="card-resume">
                {resuming ? <Loader2 className="animate-spin" /> : <Play />}
                {resuming ? t("downloadCard.resuming") : t("downloadCard.resume")}
              </Button>
            );
          case "openFolder":
            return (
              <Button key={b} variant="outline" size="sm" className={SMALL} onClick={openFolder} data-testid="card-open-folder">
                <FolderOpen />
                {t("downloadCard.openFolder")}
              </Button>
            );
        }
      })}
    </div>
  );
}

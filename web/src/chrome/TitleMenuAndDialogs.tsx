// The title bar's menu with the dialogs it opens, loaded after the first frame.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useUiStore } from "../stores/uiStore";
import { TitleMenu } from "./TitleMenu";
import { AboutDialog } from "./AboutDialog";
import { UpdateDialog, useUpdateCheck } from "./UpdateDialog";
import { FeedbackDialog, useFeedbackForm } from "./FeedbackDialog";
import { importUnfinishedDownload } from "./importDownload";

/**
 * The title bar's menu and the dialogs it opens: a module of its own, loaded after the window's
 * first frame. `openMenu` opens the menu at once (its button was pressed before this came).
 */
export function TitleMenuAndDialogs({ openMenu }: { openMenu: boolean }) {
  const { t } = useTranslation();
  const setPage = useUiStore((s) => s.setPage);
  const [aboutOpen, setAboutOpen] = useState(false);
  const update = useUpdateCheck();
  const feedback = useFeedbackForm();
  return (
    <>
      <TitleMenu
        defaultOpen={openMenu}
        onImport={() => void importUnfinishedDownload(t, setPage)}
        onCheckUpdate={update.start}
        onFeedback={feedback.openFresh}
        onAbout={() => setAboutOpen(true)}
      />
      <AboutDialog open={aboutOpen} onOpenChange={setAboutOpen} />
      <UpdateDialog state={update} />
      <FeedbackDialog form={feedback} />
    </>
  );
}

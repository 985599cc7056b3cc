import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "../ui/Dialog";
import { InEnglishChip } from "../ui/InEnglishChip";
import { NotesText } from "../ui/NotesText";
import type { UpdatedNotes } from "../state/updates";
import ui from "../ui/controls.module.css";

interface UpdatedDialogProps {
  updated: UpdatedNotes;
  onNotes: () => void;
  onClose: () => void;
  onLink: (url: string) => void;
}

// What the last update brought: the newest release's notes.
export function UpdatedDialog({ updated, onNotes, onClose, onLink }: UpdatedDialogProps) {
  const { t } = useTranslation();
  const ok = useRef<HTMLButtonElement>(null);
  useEffect(() => ok.current?.focus(), []);
  const newest = updated.releases[0];
  if (!newest) return null;
  const title = t("updated.title", { version: newest.version });
  const count = updated.releases.length;
  return (
    <Dialog title={title} width={480} onClose={onClose}>
      {updated.from !== "" && (
        <p>
          {count > 1
            ? t("updated.fromReleases", { version: updated.from, count })
            : t("updated.from", { version: updated.from })}
          <InEnglishChip />
        </p>
      )}
      <div className={ui.notesBox}>
        <NotesText text={newest.notes} onLink={onLink} />
      </div>
      <div className={`${ui.buttons} ${ui.spread}`}>
        <button type="button" className={ui.textButton} onClick={onNotes}>
          {t("updated.notes")}
        </button>
        <button type="button" className={ui.primary} ref={ok} onClick={onClose}>
          {t("updated.ok")}
        </button>
      </div>
    </Dialog>
  );
}

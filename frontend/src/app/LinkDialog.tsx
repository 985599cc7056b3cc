import { useTranslation } from "react-i18next";
import { Dialog } from "../ui/Dialog";
import type { Pending } from "../types";
import ui from "../ui/controls.module.css";

interface LinkDialogProps {
  pending: Pending;
  onConfirm: () => void;
  onClose: () => void;
}

// Asks before a program link adds a profile or opens a space; a refused link
// only says why. Names and hosts come from outside and are shown as text.
export function LinkDialog({ pending, onConfirm, onClose }: LinkDialogProps) {
  const { t } = useTranslation();
  const ask = (title: string, body: string, label: string, value: string, confirm: string) => (
    <Dialog title={title} width={440} onClose={onClose}>
      <p>{body}</p>
      <div className={ui.box}>
        <span className={ui.caps}>{label}</span>
        <span className={`${ui.mono} ${ui.selectable}`}>{value}</span>
      </div>
      <div className={ui.buttons}>
        <button type="button" className={ui.secondary} onClick={onClose}>
          {t("link.cancel")}
        </button>
        <button type="button" className={ui.primary} onClick={onConfirm}>
          {confirm}
        </button>
      </div>
    </Dialog>
  );
  if (pending.space) {
    const { host, slug } = pending.space;
    return ask(t("link.spaceTitle"), t("link.spaceBody"), t("link.space"), `${host}/${slug}`, t("link.spaceConfirm"));
  }
  if (pending.link) {
    const { name, host } = pending.link;
    return ask(t("link.title", { name }), t("link.body", { name }), t("link.server"), host, t("link.confirm"));
  }
  const title = t("link.refusedTitle");
  return (
    <Dialog title={title} width={440} onClose={onClose}>
      <p>{t(`link.refused.${pending.refusal || "invalid"}`)}</p>
      <div className={ui.buttons}>
        <button type="button" className={ui.primary} onClick={onClose}>
          {t("link.ok")}
        </button>
      </div>
    </Dialog>
  );
}

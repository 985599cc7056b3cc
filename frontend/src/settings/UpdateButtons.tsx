import { useTranslation } from "react-i18next";
import { useSettingsActions } from "../app/settingsactions";
import ui from "../ui/controls.module.css";

interface UpdateButtonsProps {
  problem: string;
  installing: boolean;
  onInstall: () => void;
}

// "Download" only after the program could not install the update itself.
export function UpdateButtons({ problem, installing, onInstall }: UpdateButtonsProps) {
  const { t } = useTranslation();
  const { downloadUpdate } = useSettingsActions();
  return (
    <>
      {problem === "updateFailed" && (
        <button type="button" className={ui.quiet} onClick={() => void downloadUpdate()}>
          {t("aboutPage.download")}
        </button>
      )}
      <button type="button" className={`${ui.quiet} ${ui.install}`} disabled={installing} onClick={onInstall}>
        {t("aboutPage.install")}
      </button>
    </>
  );
}

import { useTranslation } from "react-i18next";
import type { Frame } from "../app/frame";

interface UpdateButtonsProps {
  frame: Frame;
  problem: string;
  installing: boolean;
  onInstall: () => void;
}

// "Download" only after the program could not install the update itself.
export function UpdateButtons({ frame, problem, installing, onInstall }: UpdateButtonsProps) {
  const { t } = useTranslation();
  return (
    <>
      {problem === "updateFailed" && (
        <button type="button" className="quiet" onClick={() => void frame.settingsActions.downloadUpdate()}>
          {t("aboutPage.download")}
        </button>
      )}
      <button type="button" className="quiet install" disabled={installing} onClick={onInstall}>
        {t("aboutPage.install")}
      </button>
    </>
  );
}

import { useTranslation } from "react-i18next";
import ui from "./controls.module.css";

// Release notes exist in English only; the chip says so in other languages.
export function InEnglishChip() {
  const { t, i18n } = useTranslation();
  if (i18n.language === "en") return null;
  return <span className={ui.chip}>{t("aboutPage.inEnglish")}</span>;
}

import { useTranslation } from "react-i18next";

// Release notes exist in English only; the chip says so in other languages.
export function InEnglishChip() {
  const { t, i18n } = useTranslation();
  if (i18n.language === "en") return null;
  return <span className="chip">{t("aboutPage.inEnglish")}</span>;
}

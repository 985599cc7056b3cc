import { useTranslation } from "react-i18next";
import type { Frame } from "../app/frame";
import { Intro, RadioRows, SettingsGroup, SettingsPage } from "./blocks";

interface PageProps {
  frame: Frame;
  onBack: () => void;
}

// The interface language; "" follows the computer. The program answers a
// choice with "tarnbrook:preferences", which moves the whole window.
export function LanguagePage({ frame, onBack }: PageProps) {
  const { t } = useTranslation();
  const { list, chosen, computer, nameOf } = frame.languages;
  return (
    <SettingsPage title={t("settings.language")} onBack={onBack}>
      <Intro>{t("languagePage.intro")}</Intro>
      <SettingsGroup heading={t("settings.language")}>
        <RadioRows
          name="language"
          chosen={chosen}
          onChoose={(code) => void frame.settingsActions.setLanguage(code)}
          options={[
            { value: "", title: t("languagePage.followComputer", { name: nameOf(computer) }) },
            ...list.map((l) => ({ value: l.code, title: l.name, lang: l.code })),
          ]}
        />
      </SettingsGroup>
    </SettingsPage>
  );
}

import { useTranslation } from "react-i18next";
import { staysInMenuBar } from "../app/platform";
import { useSettingsActions } from "../app/settingsactions";
import { usePreferences } from "../app/stores";
import { languageName } from "../state/preferences";
import { Intro, RadioRows, SettingsGroup, SettingsPage } from "./blocks";

interface PageProps {
  onBack: () => void;
}

// The interface language; "" follows the computer. The program answers a
// choice with "tarnbrook:preferences", which moves the whole window.
export function LanguagePage({ onBack }: PageProps) {
  const { t } = useTranslation();
  const list = usePreferences((p) => p.languages);
  const chosen = usePreferences((p) => p.preferences.language ?? "");
  const computerName = usePreferences((p) => languageName(p, p.computerLanguage));
  const actions = useSettingsActions();
  return (
    <SettingsPage title={t("settings.language")} onBack={onBack}>
      <Intro>{t(staysInMenuBar() ? "languagePage.intro" : "languagePage.introNotificationArea")}</Intro>
      <SettingsGroup heading={t("settings.language")}>
        <RadioRows
          name="language"
          chosen={chosen}
          onChoose={(code) => void actions.setLanguage(code)}
          options={[
            { value: "", title: t("languagePage.followComputer", { name: computerName }) },
            ...list.map((l) => ({ value: l.code, title: l.name, lang: l.code })),
          ]}
        />
      </SettingsGroup>
    </SettingsPage>
  );
}

import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useSettingsActions } from "../app/settingsactions";
import { useActiveProfile, useProfiles } from "../app/stores";
import { signInOptionsOf } from "../state/profiles";
import { couldNot } from "../bridge";
import type { Problem } from "../types";
import { Intro, ProblemLine, RadioRows, SettingsGroup, SettingsPage } from "./blocks";
import s from "./settings.module.css";
import ui from "../ui/controls.module.css";

interface PageProps {
  onBack: () => void;
}

type Note = "" | "copied" | "noSignInNeeded";

// How the active profile signs in, and its sign-in link. The router makes
// the page afresh for each profile, so a pick never carries over.
export function SignInPage({ onBack }: PageProps) {
  const { t } = useTranslation();
  const [picked, setPicked] = useState<string | null>(null);
  const [problem, setProblem] = useState<Problem>("");
  const [copying, setCopying] = useState(false);
  const [note, setNote] = useState<Note>("");
  const profile = useActiveProfile();
  const options = useProfiles(signInOptionsOf);
  const actions = useSettingsActions();
  if (!profile) return null;
  const method = picked ?? options?.method ?? "";

  const pick = async (next: string) => {
    setPicked(next);
    setProblem("");
    try {
      const answer = await actions.setSignInMethod(profile.id, next);
      if (answer !== "") {
        setProblem(answer);
        setPicked(null);
      }
    } catch (error) {
      couldNot("set the sign-in method", error);
      setPicked(null);
    }
  };

  const copy = async () => {
    setCopying(true);
    setNote("");
    setProblem("");
    try {
      const answer = await actions.copySignInLink();
      setProblem(answer.problem);
      setNote(answer.copied ? "copied" : answer.problem === "" ? "noSignInNeeded" : "");
    } catch (error) {
      couldNot("copy the sign-in link", error);
    } finally {
      setCopying(false);
    }
  };

  return (
    <SettingsPage title={t("settings.signIn")} onBack={onBack}>
      <Intro>{t("signInPage.intro", { name: profile.name })}</Intro>
      {options?.microsoft ? (
        <SettingsGroup heading={t("settings.signIn")}>
          <RadioRows
            name="signIn"
            chosen={method}
            onChoose={(m) => void pick(m)}
            options={[
              { value: "", title: t("signInPage.microsoft"), sub: t("signInPage.microsoftHelp") },
              { value: "browser", title: t("signInPage.browser"), sub: t("signInPage.browserHelp") },
            ]}
          />
        </SettingsGroup>
      ) : (
        options && <p className={s.paragraph}>{t("signInPage.browserOnly")}</p>
      )}
      <ProblemLine problem={problem} />
      <div>
        <button type="button" className={ui.secondary} disabled={copying} onClick={() => void copy()}>
          {t("signInPage.copyLink")}
        </button>
        {note !== "" ? (
          <p className={ui.help} role="status">
            {t(`signInPage.${note}`)}
          </p>
        ) : (
          <p className={ui.help}>{t("signInPage.copyLinkHelp")}</p>
        )}
      </div>
    </SettingsPage>
  );
}

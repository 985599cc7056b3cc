import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useActiveProfile, useProfiles } from "../app/stores";
import { useSettingsActions } from "../app/settingsactions";
import { Actions, Field, Form, Intro, ProblemLine, SettingsPage, serverPlaceholder } from "./blocks";
import { usePageCalls } from "./calls";
import ui from "../ui/controls.module.css";

interface PageProps {
  onBack: () => void;
}

// The active profile's server. A server set by the organisation cannot be
// saved from here.
export function ServerPage({ onBack }: PageProps) {
  const { t } = useTranslation();
  const [server, setServer] = useState(useActiveProfile()?.server ?? "");
  const { busy, problem, run } = usePageCalls();
  const locked = useProfiles((p) => p.locks.server);
  const actions = useSettingsActions();
  const save = async () => {
    if (busy || locked || server.trim() === "") return;
    const answer = await run(() => actions.setServer(server), "change the server");
    if (answer === "") onBack();
  };
  return (
    <SettingsPage title={t("settings.changeServer")} onBack={onBack}>
      <Intro>{t("serverPage.intro")}</Intro>
      <Form onSubmit={() => void save()}>
        <Field
          label={t("serverPage.label")}
          value={server}
          onChange={setServer}
          placeholder={serverPlaceholder}
          mono
          required
        />
        <ProblemLine problem={problem} />
        <Actions>
          <button type="submit" className={ui.primary} disabled={busy || locked || server.trim() === ""}>
            {t("serverPage.save")}
          </button>
          <button type="button" className={ui.secondary} onClick={onBack}>
            {t("serverPage.cancel")}
          </button>
        </Actions>
      </Form>
    </SettingsPage>
  );
}

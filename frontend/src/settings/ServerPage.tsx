import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { Frame } from "../app/frame";
import { Actions, Field, Form, Intro, ProblemLine, SettingsPage, serverPlaceholder } from "./blocks";
import { usePageCalls } from "./calls";

interface PageProps {
  frame: Frame;
  onBack: () => void;
}

// The active profile's server. A server set by the organisation cannot be
// saved from here.
export function ServerPage({ frame, onBack }: PageProps) {
  const { t } = useTranslation();
  const [server, setServer] = useState(frame.active?.server ?? "");
  const { busy, problem, run } = usePageCalls();
  const locked = frame.locks.server;
  const save = async () => {
    if (busy || locked || server.trim() === "") return;
    const answer = await run(() => frame.settingsActions.setServer(server), "change the server");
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
          <button type="submit" className="primary" disabled={busy || locked || server.trim() === ""}>
            {t("serverPage.save")}
          </button>
          <button type="button" className="secondary" onClick={onBack}>
            {t("serverPage.cancel")}
          </button>
        </Actions>
      </Form>
    </SettingsPage>
  );
}

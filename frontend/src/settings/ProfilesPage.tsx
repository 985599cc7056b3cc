import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useSettingsActions } from "../app/settingsactions";
import { useProfiles } from "../app/stores";
import { Actions, Field, Form, Intro, ProblemLine, SettingsGroup, SettingsPage, ValueRow, serverPlaceholder } from "./blocks";
import { usePageCalls } from "./calls";
import s from "./settings.module.css";
import ui from "../ui/controls.module.css";

interface PageProps {
  onBack: () => void;
}

// The profiles of this computer: switch to one, remove one, add one. With
// the profiles locked by the organisation nothing here can change them.
export function ProfilesPage({ onBack }: PageProps) {
  const { t } = useTranslation();
  const actions = useSettingsActions();
  const profiles = useProfiles((p) => p.profiles);
  const { busy, problem, run } = usePageCalls();
  const [confirming, setConfirming] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [server, setServer] = useState("");
  const [name, setName] = useState("");
  const locked = useProfiles((p) => p.locks.profiles);

  const remove = async (id: string) => {
    await run(() => actions.removeProfile(id), "remove the profile");
    setConfirming(null);
  };
  const add = async () => {
    if (server.trim() === "" || busy || locked) return;
    const answer = await run(() => actions.addProfile(name.trim(), server), "add the profile");
    if (answer === "") {
      setAdding(false);
      setServer("");
      setName("");
    }
  };

  return (
    <SettingsPage title={t("settings.profiles")} onBack={onBack}>
      <Intro>{t("profilesPage.intro")}</Intro>
      <ProblemLine problem={problem} />
      <SettingsGroup heading={t("settings.profiles")}>
        {(profiles ?? []).map((p) => (
          <ValueRow
            key={p.id}
            title={p.name}
            sub={p.server !== "" ? p.server : t("profiles.noServer")}
            mono={p.server !== ""}
          >
            {p.active ? (
              <span className={ui.caps}>{t("profiles.inUse")}</span>
            ) : confirming === p.id ? (
              <>
                <span className={s.value}>{t("profilesPage.removeConfirm", { name: p.name })}</span>
                <button type="button" className={ui.quiet} disabled={busy || locked} onClick={() => void remove(p.id)}>
                  {t("profilesPage.removeYes")}
                </button>
                <button type="button" className={ui.quiet} onClick={() => setConfirming(null)}>
                  {t("profilesPage.cancel")}
                </button>
              </>
            ) : (
              <>
                <button
                  type="button"
                  className={ui.quiet}
                  disabled={busy || locked}
                  onClick={() => void run(() => actions.switchProfile(p.id), "switch the profile")}
                >
                  {t("profilesPage.use")}
                </button>
                {!p.first && (
                  <button type="button" className={ui.quiet} disabled={locked} onClick={() => setConfirming(p.id)}>
                    {t("profilesPage.remove")}
                  </button>
                )}
              </>
            )}
          </ValueRow>
        ))}
      </SettingsGroup>
      {!adding ? (
        <div>
          <button type="button" className={ui.secondary} disabled={locked} onClick={() => setAdding(true)}>
            {t("profilesPage.add")}
          </button>
        </div>
      ) : (
        <Form onSubmit={() => void add()}>
          <Field
            label={t("profilesPage.server")}
            value={server}
            onChange={setServer}
            placeholder={serverPlaceholder}
            required
          />
          <Field label={t("profilesPage.name")} value={name} onChange={setName} help={t("profilesPage.nameHelp")} />
          <Actions>
            <button type="submit" className={ui.primary} disabled={busy || locked || server.trim() === ""}>
              {t("profilesPage.save")}
            </button>
            <button type="button" className={ui.secondary} onClick={() => setAdding(false)}>
              {t("profilesPage.cancel")}
            </button>
          </Actions>
        </Form>
      )}
    </SettingsPage>
  );
}

import { useTranslation } from "react-i18next";
import type { SettingsPage as PageWord } from "../app/frame";
import { staysInMenuBar } from "../app/platform";
import { useSettingsActions } from "../app/settingsactions";
import { useActiveProfile, useConnection, useDemo, usePreferences, useProfiles, useUpdates } from "../app/stores";
import { languageName } from "../state/preferences";
import { signInOptionsOf } from "../state/profiles";
import { offeredVersion } from "../state/updates";
import { PersonIcon } from "../ui/icons";
import { Help, LinkRow, ProblemLine, RowWords, SettingsGroup, ToggleRow, ValueRow } from "./blocks";
import { usePageCalls } from "./calls";
import s from "./settings.module.css";

interface MainProps {
  onPage: (page: PageWord) => void;
}

const signedInStates = new Set(["connected", "connecting", "disconnected"]);

export function SettingsMain({ onPage }: MainProps) {
  const { t } = useTranslation();
  const { problem, run } = usePageCalls();
  const actions = useSettingsActions();
  const active = useActiveProfile();
  const locks = useProfiles((p) => p.locks);
  const signInOptions = useProfiles(signInOptionsOf);
  const demoRole = useDemo((d) => d.role);
  const chosenLanguage = usePreferences((p) => p.preferences.language ?? "");
  const chosenName = usePreferences((p) => languageName(p, chosenLanguage));
  const unitsSystem = usePreferences((p) => p.units?.choice.system);
  const openAtLogin = usePreferences((p) => p.openAtLogin);
  const keepInMenuBar = usePreferences((p) => !p.preferences.quitOnClose);
  const menuBar = staysInMenuBar();
  const versions = useUpdates((u) => u.versions);
  const offered = useUpdates((u) => offeredVersion(u.update));
  const signedIn = signedInStates.has(useConnection((c) => c.status?.state ?? ""));
  const nameServer = active ? [active.name, active.server].filter((x) => x !== "").join(" · ") : "";

  const who =
    signedIn && active?.email ? (
      <RowWords title={active.email} sub={nameServer} />
    ) : signedIn && active ? (
      <RowWords title={nameServer} />
    ) : (
      <RowWords title={t("settings.notSignedIn")} />
    );

  const signInValue = !signInOptions
    ? undefined
    : signInOptions.microsoft && signInOptions.method !== "browser"
      ? t("settings.signInMicrosoft")
      : t("settings.signInBrowser");

  return (
    <div className={s.screen}>
      <div className={s.column}>
        <h1 className={s.pageTitle}>{t("settings.title")}</h1>
        <div className={s.columns}>
          <div className={s.side}>
            <SettingsGroup heading={t("settings.signedIn")}>
              <div className={s.who}>
                <span className={s.avatar}>
                  <PersonIcon />
                </span>
                {who}
              </div>
              {signedIn && active && active.server !== "" && (
                <LinkRow
                  title={t("settings.signOut")}
                  sub={t("settings.signOutHelp")}
                  onClick={() => void run(actions.signOut, "sign out")}
                />
              )}
            </SettingsGroup>
            <ProblemLine problem={problem} />
            <SettingsGroup heading={t("settings.profile")}>
              <LinkRow
                title={t("settings.profiles")}
                value={locks.profiles ? t("settings.locked") : active?.name}
                disabled={locks.profiles}
                onClick={() => onPage("profiles")}
              />
              {active?.demo ? (
                <>
                  <LinkRow
                    title={t("settings.demoRole")}
                    value={demoRole?.title ?? t("demo.chooseRole")}
                    onClick={actions.changeRole}
                  />
                  <ValueRow title={t("settings.server")}>
                    <span className={`${s.value} ${s.mono}`}>{active.server}</span>
                  </ValueRow>
                </>
              ) : (
                <>
                  <LinkRow
                    title={t("settings.changeServer")}
                    sub={active?.server || t("settings.noServer")}
                    mono={!!active?.server}
                    value={locks.server ? t("settings.locked") : undefined}
                    disabled={locks.server}
                    onClick={() => onPage("server")}
                  />
                  {active && active.server !== "" && (
                    <LinkRow title={t("settings.signIn")} value={signInValue} onClick={() => onPage("signIn")} />
                  )}
                </>
              )}
            </SettingsGroup>
            {active?.demo && <Help>{t("settings.demoServerFixed")}</Help>}
            <SettingsGroup heading={t("settings.language")}>
              <LinkRow
                title={t("settings.language")}
                value={chosenLanguage !== "" ? chosenName : t("settings.followComputer")}
                onClick={() => onPage("language")}
              />
            </SettingsGroup>
            <SettingsGroup heading={t("settings.readings")}>
              <LinkRow
                title={t("settings.units")}
                sub={t("settings.unitsHelp")}
                value={t(`units.system.${unitsSystem || "site"}`)}
                onClick={() => onPage("units")}
              />
            </SettingsGroup>
          </div>
          <div className={s.side}>
            <SettingsGroup heading={t("settings.computer")}>
              {openAtLogin.supported && (
                <ToggleRow
                  title={t("settings.openAtLogin")}
                  on={openAtLogin.on}
                  onChange={(on) => void actions.setOpenAtLogin(on)}
                />
              )}
              <ToggleRow
                title={t(menuBar ? "settings.keepInMenuBar" : "settings.keepInNotificationArea")}
                sub={t(menuBar ? "settings.keepInMenuBarHelp" : "settings.keepInNotificationAreaHelp")}
                on={keepInMenuBar}
                onChange={(keep) => void actions.setKeepInMenuBar(keep)}
              />
            </SettingsGroup>
            <SettingsGroup heading={t("settings.help")}>
              <LinkRow title={t("settings.documentation")} external onClick={() => void actions.openDocumentation()} />
              <LinkRow
                title={t("settings.privacy")}
                sub={t("settings.privacyHelp")}
                external
                onClick={() => void actions.openPrivacy()}
              />
            </SettingsGroup>
            <SettingsGroup heading={t("settings.about")}>
              <LinkRow
                title={t("settings.about")}
                sub={
                  offered !== ""
                    ? t("settings.updateReady", { version: offered })
                    : t("versions.summary", { app: versions?.app ?? "", engine: versions?.engine ?? "" })
                }
                mono={offered === ""}
                value={offered !== "" ? <span className={s.dot} /> : undefined}
                onClick={() => onPage("about")}
              />
            </SettingsGroup>
          </div>
        </div>
        <p className={s.footer}>{t("brand.tagline")}</p>
      </div>
    </div>
  );
}

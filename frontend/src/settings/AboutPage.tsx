import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import type { SettingsPage as PageWord } from "../app/frame";
import { useSettingsActions } from "../app/settingsactions";
import { useConnection, useProfiles, useUpdates } from "../app/stores";
import { offeredVersion } from "../state/updates";
import { isVersion } from "../app/notes";
import { InEnglishChip } from "../ui/InEnglishChip";
import { NotesText } from "../ui/NotesText";
import { couldNot } from "../bridge";
import { Chip, Help, LinkRow, ProblemLine, SettingsGroup, SettingsPage, ToggleRow, ValueRow } from "./blocks";
import { useInstall } from "./install";
import { formatReleaseDate, isPreRelease, useReleaseNotes } from "./releasenotes";
import { UpdateButtons } from "./UpdateButtons";
import s from "./settings.module.css";
import ui from "../ui/controls.module.css";

interface PageProps {
  onBack: () => void;
  onPage: (page: PageWord) => void;
}

function clock(at: number, language: string): string {
  return new Intl.DateTimeFormat(language, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(at);
}

export function AboutPage({ onBack, onPage }: PageProps) {
  const { t, i18n } = useTranslation();
  const { installing, problem, setProblem, install } = useInstall();
  const actions = useSettingsActions();
  const update = useUpdates((u) => u.update);
  const checking = useUpdates((u) => u.checking);
  const checkedAt = useUpdates((u) => u.checkedAt);
  const channel = useUpdates((u) => u.channel);
  const versions = useUpdates((u) => u.versions);
  const serviceVersion = useConnection((c) => c.status?.serviceVersion);
  const serverLocked = useProfiles((p) => p.locks.server);
  const app = versions?.app ?? "";
  const offered = offeredVersion(update);
  const notes = useReleaseNotes();
  const check = actions.checkForUpdate;

  useEffect(() => {
    void check(false).then((answer) => {
      if (answer !== "") setProblem(answer);
    });
    // Once per opening of the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const checkNow = () => {
    setProblem("");
    void check(true).then(setProblem);
  };
  const setCandidates = async (on: boolean) => {
    setProblem("");
    try {
      setProblem(await actions.setReleaseCandidates(on));
    } catch (error) {
      couldNot("set release candidates", error);
    }
  };

  const status = update.installing
    ? t("aboutPage.installing", { version: update.version })
    : checking
      ? t("aboutPage.checking")
      : checkedAt !== null
        ? t("aboutPage.checked", { time: clock(checkedAt, i18n.language) })
        : t("aboutPage.upToDate");

  const releases = notes?.read.state === "read" ? notes.read.releases : [];
  const newest = releases[0];
  const subLine = [
    newest && newest.version === offered && newest.date
      ? t("aboutPage.released", { date: formatReleaseDate(newest.date, i18n.language) })
      : "",
    isVersion(app) ? t("aboutPage.youHave", { version: app }) : "",
    isPreRelease(offered)
      ? t("aboutPage.candidateHow")
      : update.enforced
        ? t("aboutPage.installManaged")
        : t("aboutPage.installHow"),
  ]
    .filter((x) => x !== "")
    .join(" ");
  const toNotes = () => onPage("releaseNotes");

  return (
    <SettingsPage title={t("settings.about")} onBack={onBack}>
      <SettingsGroup heading="Tarnbrook">
        <ValueRow title={t("aboutPage.app")}>
          <span className={`${s.value} ${s.selectable}`}>{app}</span>
        </ValueRow>
        <ValueRow title={t("aboutPage.engine")}>
          <span className={`${s.value} ${s.selectable}`}>{versions?.engine ?? ""}</span>
        </ValueRow>
        <ValueRow title={t("aboutPage.service")}>
          <span className={s.value}>{serviceVersion || t("aboutPage.serviceNotRunning")}</span>
        </ValueRow>
      </SettingsGroup>
      <SettingsGroup heading={t("aboutPage.updates")}>
        {offered !== "" ? (
          <ValueRow
            title={
              <span className={s.titleLine}>
                {t("aboutPage.availableTitle", { version: offered })}
                {isPreRelease(offered) && <Chip>{t("aboutPage.testVersion")}</Chip>}
              </span>
            }
            sub={subLine}
          >
            <UpdateButtons problem={problem} installing={installing} onInstall={install} />
          </ValueRow>
        ) : (
          <ValueRow title={status}>
            {!update.installing && (
              <button type="button" className={ui.quiet} disabled={checking} onClick={checkNow}>
                {t("aboutPage.checkNow")}
              </button>
            )}
          </ValueRow>
        )}
        {offered !== "" && notes?.read.state === "read" && newest && (
          <div className={s.whatsNew}>
            <span className={s.label}>
              {t("aboutPage.whatsNew", { version: offered })}
              <InEnglishChip />
            </span>
            {newest.notes ? (
              <NotesText text={newest.notes} clamp={4} onLink={actions.openNotesLink} />
            ) : (
              <p className={ui.help}>
                {t(isPreRelease(offered) ? "aboutPage.noNotesCandidate" : "aboutPage.noNotes")}
              </p>
            )}
          </div>
        )}
        {offered !== "" && notes?.read.state === "reading" && (
          <div className={s.whatsNew}>
            <span className={s.label}>{t("aboutPage.notesReading")}</span>
          </div>
        )}
        {offered !== "" && notes?.read.state === "failed" && (
          <ValueRow title={t("aboutPage.notesFailedInstall")}>
            <button type="button" className={ui.quiet} onClick={notes.retry}>
              {t("aboutPage.tryAgain")}
            </button>
          </ValueRow>
        )}
        {offered !== "" && notes?.read.state === "read" && (
          <LinkRow
            title={t("aboutPage.releaseNotes")}
            value={
              releases.length > 1 && isVersion(app)
                ? t("aboutPage.notesSince", { count: releases.length, version: app })
                : undefined
            }
            onClick={toNotes}
          />
        )}
        {offered === "" && !update.installing && notes && notes.read.state !== "none" && (
          <LinkRow
            title={t("aboutPage.releaseNotes")}
            value={<span className={s.selectable}>{app}</span>}
            onClick={toNotes}
          />
        )}
        {channel.supported && (
          <ToggleRow
            title={t("aboutPage.releaseCandidates")}
            sub={t(serverLocked ? "settings.locked" : "aboutPage.releaseCandidatesHelp")}
            on={channel.releaseCandidates}
            disabled={serverLocked}
            onChange={(on) => void setCandidates(on)}
          />
        )}
      </SettingsGroup>
      <ProblemLine problem={problem} />
      <SettingsGroup heading={t("aboutPage.licences")}>
        <LinkRow title={t("aboutPage.licences")} onClick={() => onPage("licences")} />
      </SettingsGroup>
      <Help>{t("aboutPage.copyright")}</Help>
    </SettingsPage>
  );
}

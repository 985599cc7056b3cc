import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import type { Frame, SettingsPage as PageWord } from "../app/frame";
import { isVersion } from "../app/notes";
import { InEnglishChip } from "../ui/InEnglishChip";
import { NotesText } from "../ui/NotesText";
import { couldNot } from "../bridge";
import { Chip, Help, LinkRow, ProblemLine, SettingsGroup, SettingsPage, ToggleRow, ValueRow } from "./blocks";
import { useInstall } from "./install";
import { formatReleaseDate, isPreRelease } from "./releasenotes";
import { UpdateButtons } from "./UpdateButtons";
import s from "./settings.module.css";

interface PageProps {
  frame: Frame;
  onBack: () => void;
  onPage: (page: PageWord) => void;
}

// The offered version: an update that is not installing yet.
export function offeredVersion(frame: Frame): string {
  const u = frame.update;
  return u.version !== "" && !u.installing ? u.version : "";
}

function clock(at: number, language: string): string {
  return new Intl.DateTimeFormat(language, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(at);
}

export function AboutPage({ frame, onBack, onPage }: PageProps) {
  const { t, i18n } = useTranslation();
  const { installing, problem, setProblem, install } = useInstall(frame);
  const { update, updateCheck, versions, channel } = frame;
  const app = versions?.app ?? "";
  const offered = offeredVersion(frame);
  const notes = frame.releaseNotes;
  const check = frame.settingsActions.checkForUpdate;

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
      setProblem(await frame.settingsActions.setReleaseCandidates(on));
    } catch (error) {
      couldNot("set release candidates", error);
    }
  };

  const status = update.installing
    ? t("aboutPage.installing", { version: update.version })
    : updateCheck.checking
      ? t("aboutPage.checking")
      : updateCheck.checkedAt !== null
        ? t("aboutPage.checked", { time: clock(updateCheck.checkedAt, i18n.language) })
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
          <span className={s.value}>{frame.status?.serviceVersion || t("aboutPage.serviceNotRunning")}</span>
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
            <UpdateButtons frame={frame} problem={problem} installing={installing} onInstall={install} />
          </ValueRow>
        ) : (
          <ValueRow title={status}>
            {!update.installing && (
              <button type="button" className="quiet" disabled={updateCheck.checking} onClick={checkNow}>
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
              <NotesText text={newest.notes} clamp={4} onLink={frame.settingsActions.openNotesLink} />
            ) : (
              <p className="help">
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
            <button type="button" className="quiet" onClick={notes.retry}>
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
            sub={t(frame.locks.server ? "settings.locked" : "aboutPage.releaseCandidatesHelp")}
            on={channel.releaseCandidates}
            disabled={frame.locks.server}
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

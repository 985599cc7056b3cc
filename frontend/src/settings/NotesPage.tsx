import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useSettingsActions } from "../app/settingsactions";
import { useFrame, useUpdates } from "../app/stores";
import { offeredVersion, type UpdatedNotes } from "../state/updates";
import { isVersion } from "../app/notes";
import type { Release } from "../types";
import { InEnglishChip } from "../ui/InEnglishChip";
import { NotesText } from "../ui/NotesText";
import { Chip, Intro, ProblemLine, SettingsPage, ValueRow } from "./blocks";
import { useInstall } from "./install";
import { formatReleaseDate, isPreRelease, useReleaseNotes, type ReleaseNotes } from "./releasenotes";
import { UpdateButtons } from "./UpdateButtons";
import s from "./settings.module.css";
import ui from "../ui/controls.module.css";

interface PageProps {
  onBack: () => void;
}

const noRetry = () => {};

// The notes the page shows: those of the last update when its dialog sent
// the user here, else the frame's reading.
function shownNotes(fromUpdate: boolean, updated: UpdatedNotes | null, read: ReleaseNotes | null): ReleaseNotes | null {
  if (fromUpdate && updated && updated.releases.length > 0) {
    return {
      range: { from: updated.from, to: updated.releases[0].version },
      read: { state: "read", releases: updated.releases },
      retry: noRetry,
    };
  }
  return read;
}

export function NotesPage({ onBack }: PageProps) {
  const { t, i18n } = useTranslation();
  const { installing, problem, install } = useInstall();
  const actions = useSettingsActions();
  const [all, setAll] = useState(false);
  const fromUpdate = useFrame((f) => f.notesFromUpdate);
  const updated = useUpdates((u) => u.updated);
  const notes = shownNotes(fromUpdate, updated, useReleaseNotes());
  const app = useUpdates((u) => u.versions?.app ?? "");
  const update = useUpdates((u) => u.update);
  const offered = offeredVersion(update);
  const offer = offered !== "" && notes?.range.to === offered ? offered : "";
  const releases: Release[] = notes?.read.state === "read" ? notes.read.releases : [];
  const from = notes?.range.from ?? "";

  const chip = (release: Release, i: number) => {
    if (offer !== "") {
      if (i > 0) return <Chip>{t("notesPage.comesWith")}</Chip>;
      return isPreRelease(release.version) ? (
        <Chip>{t("aboutPage.testVersion")}</Chip>
      ) : (
        <Chip tone="signal">{t("notesPage.recommended")}</Chip>
      );
    }
    return release.version === app ? <Chip>{t("notesPage.installed")}</Chip> : null;
  };

  const dock = offer !== "" && (
    <>
      <span>{t(update.enforced ? "notesPage.dockManaged" : "notesPage.dockHow", { version: offer })}</span>
      <span className={s.actions}>
        <UpdateButtons problem={problem} installing={installing} onInstall={install} />
      </span>
    </>
  );

  return (
    <SettingsPage title={t("aboutPage.releaseNotes")} backLabel={t("notesPage.back")} onBack={onBack} dock={dock}>
      {releases.length > 1 && isVersion(from) && (
        <Intro>{t("notesPage.range", { count: releases.length, from, to: notes?.range.to })}</Intro>
      )}
      {notes?.read.state === "reading" && <Intro>{t("aboutPage.notesReading")}</Intro>}
      {notes?.read.state === "failed" && (
        <div className={s.card}>
          <ValueRow title={t(offer !== "" ? "aboutPage.notesFailedInstall" : "aboutPage.notesFailed")}>
            <button type="button" className={ui.quiet} onClick={notes.retry}>
              {t("aboutPage.tryAgain")}
            </button>
          </ValueRow>
        </div>
      )}
      {(all ? releases : releases.slice(0, 2)).map((release, i) => (
        <section key={release.version} className={`${s.card} ${s.release}`} aria-label={release.version}>
          <div className={s.releaseHead}>
            <span className={`${s.releaseVersion} ${s.selectable}`}>{release.version}</span>
            {release.date && <span className={s.value}>{formatReleaseDate(release.date, i18n.language)}</span>}
            {chip(release, i)}
            {i === 0 && <InEnglishChip />}
          </div>
          {release.notes ? (
            <NotesText text={release.notes} onLink={actions.openNotesLink} />
          ) : (
            <p className={ui.help}>
              {t(isPreRelease(release.version) ? "aboutPage.noNotesCandidate" : "aboutPage.noNotes")}
            </p>
          )}
        </section>
      ))}
      {releases.length > 2 && (
        <button type="button" className={s.linkish} onClick={() => setAll((a) => !a)}>
          {all ? t("notesPage.showNewest") : t("notesPage.showAll", { count: releases.length })}
        </button>
      )}
      <ProblemLine problem={problem} />
      {notes && notes.read.state !== "none" && (
        <button type="button" className={s.linkish} onClick={() => void actions.openDownloads()}>
          {t("notesPage.earlier")}
        </button>
      )}
    </SettingsPage>
  );
}

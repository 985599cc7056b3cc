import { useEffect, useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { useApi } from "../api";
import { couldNot } from "../bridge";
import type { Notice } from "../types";
import { WholeWords } from "../ui/WholeWords";
import { Help, Intro, RowWords, SettingsGroup, SettingsPage } from "./blocks";
import s from "./settings.module.css";

interface PageProps {
  onBack: () => void;
}

// The open-source notices the program was built with, one open at a time.
export function LicencesPage({ onBack }: PageProps) {
  const { t } = useTranslation();
  const api = useApi();
  const [notices, setNotices] = useState<Notice[] | null>(null);
  const [open, setOpen] = useState<number | null>(null);
  const base = useId();
  useEffect(() => {
    let gone = false;
    api.Licences.List().then(
      (list) => !gone && setNotices(list ?? []),
      (error: unknown) => {
        couldNot("read the licence notices", error);
        if (!gone) setNotices([]);
      },
    );
    return () => {
      gone = true;
    };
  }, [api]);
  return (
    <SettingsPage title={t("aboutPage.licences")} onBack={onBack}>
      <Intro>{t("licencesPage.intro")}</Intro>
      {notices?.length === 0 && <Help>{t("licencesPage.none")}</Help>}
      {notices && notices.length > 0 && (
        <SettingsGroup heading={t("aboutPage.licences")}>
          {notices.map((n, i) => {
            const shown = open === i;
            // A file that names its licence in words no reader here knows
            // leaves it to be read in the file itself.
            const licence = n.licence.trim() || t("licencesPage.inFile");
            const id = `${base}-${i}`;
            return (
              <div key={i} className={s.noticeBlock}>
                <button
                  type="button"
                  className={`${s.row} ${s.noticeRow}`}
                  aria-expanded={shown}
                  aria-controls={shown ? id : undefined}
                  aria-label={t(shown ? "licencesPage.hide" : "licencesPage.show", {
                    name: n.name,
                    version: n.version,
                    licence,
                  })}
                  onClick={() => setOpen(shown ? null : i)}
                >
                  <RowWords title={n.name} sub={n.version} mono />{" "}
                  <span className={s.value}>
                    {/* A long expression wraps at its spaces, never inside an
                        identifier at its hyphens. */}
                    <WholeWords text={licence} />
                  </span>
                </button>
                {shown && (
                  // Focusable, so the text scrolls by keyboard where the
                  // engine does not make scrolled boxes focusable itself.
                  <pre
                    id={id}
                    className={s.noticeText}
                    tabIndex={0}
                    role="region"
                    aria-label={`${n.name} ${n.version}`.trim()}
                  >
                    {n.text}
                  </pre>
                )}
              </div>
            );
          })}
        </SettingsGroup>
      )}
    </SettingsPage>
  );
}

import { useRef, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { PowerIcon, SettingsIcon, SpacesIcon } from "../ui/icons";
import { sections, type Section } from "./frame";
import frame from "./App.module.css";

const icons = { connection: PowerIcon, spaces: SpacesIcon, settings: SettingsIcon };

interface SectionBarProps {
  section: Section | null;
  updateWaiting: boolean;
  onChoose: (section: Section) => void;
}

// The bar at the top of the window. The window keeps its own decorations, so
// the bar is a plain strip: the section switch, or the name when the frame
// shows no section.
export function SectionBar({ section, updateWaiting, onChoose }: SectionBarProps) {
  const { t } = useTranslation();
  const buttons = useRef<Partial<Record<Section, HTMLButtonElement | null>>>({});
  const onKey = (event: KeyboardEvent, current: Section) => {
    const step = event.key === "ArrowRight" ? 1 : event.key === "ArrowLeft" ? -1 : 0;
    if (step === 0) return;
    event.preventDefault();
    const at = sections.indexOf(current);
    const next = sections[(at + step + sections.length) % sections.length];
    onChoose(next);
    buttons.current[next]?.focus();
  };
  return (
    <header className={frame.sectionBar}>
      {section === null ? (
        <span className={frame.brand}>Tarnbrook</span>
      ) : (
        <nav className={frame.sectionSwitch} aria-label={t("sections.label")}>
          {sections.map((s) => {
            const Icon = icons[s];
            const current = s === section;
            return (
              <button
                key={s}
                ref={(el) => {
                  buttons.current[s] = el;
                }}
                type="button"
                className={frame.sectionButton}
                aria-current={current ? "page" : undefined}
                tabIndex={current ? 0 : -1}
                onClick={() => onChoose(s)}
                onKeyDown={(e) => onKey(e, s)}
              >
                <Icon />
                <span>{t(`sections.${s}`)}</span>
                {s === "settings" && updateWaiting && (
                  <span className={frame.updateDot} role="img" aria-label={t("sections.updateWaiting")} />
                )}
              </button>
            );
          })}
        </nav>
      )}
    </header>
  );
}

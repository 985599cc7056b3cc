import { useTranslation } from "react-i18next";
import { useSettingsActions } from "../app/settingsactions";
import { usePreferences } from "../app/stores";
import type { UnitsView } from "../types";
import { Intro, RadioRows, RowWords, SettingsGroup, SettingsPage, ValueRow } from "./blocks";
import s from "./settings.module.css";
import ui from "../ui/controls.module.css";

interface PageProps {
  onBack: () => void;
}

const systems = ["site", "metric", "us", "custom"] as const;

// The unit choice. Every change is stored by the program, which answers with
// "tarnbrook:preferences"; the frame then reads the view again, so the
// example and every reading on screen follow at once.
export function UnitsPage({ onBack }: PageProps) {
  const { t } = useTranslation();
  const view: UnitsView | null = usePreferences((p) => p.units);
  const actions = useSettingsActions();
  if (!view || !view.quantities) {
    return <SettingsPage title={t("settings.units")} onBack={onBack} />;
  }
  const quantities = view.quantities;
  const unitName = (id: string) => {
    for (const q of quantities) {
      const unit = q.units.find((u) => u.id === id);
      if (unit) return t(`units.unit.${unit.key}`);
    }
    return id;
  };
  const systemList = (map: Record<string, string> | undefined) =>
    quantities
      .filter((q) => map?.[q.quantity] !== undefined)
      .map((q) => unitName(map![q.quantity]))
      .join(" · ");
  const subs: Record<(typeof systems)[number], string> = {
    site: t("unitsPage.siteHelp"),
    metric: systemList(view.metric),
    us: systemList(view.us),
    custom: t("unitsPage.customHelp"),
  };
  const example = view.example;
  const reading = (value: string, margin: string, unit: string) =>
    t("unitsPage.exampleReading", { value, margin, unit: unitName(unit) });

  return (
    <SettingsPage title={t("settings.units")} onBack={onBack}>
      <Intro>{t("unitsPage.intro")}</Intro>
      <SettingsGroup heading={t("unitsPage.showIn")}>
        <RadioRows
          name="units"
          chosen={view.choice.system || "site"}
          onChoose={(system) => void actions.setUnitsSystem(system)}
          options={systems.map((system) => ({
            value: system,
            title: t(`units.system.${system}`),
            sub: subs[system],
          }))}
        />
      </SettingsGroup>
      <SettingsGroup heading={t("unitsPage.eachQuantity")}>
        {quantities.map((q) => {
          const title = t(`units.quantity.${q.quantity}`);
          return (
            <div key={q.quantity} className={`${s.row} ${s.still}`} role="radiogroup" aria-label={title}>
              <RowWords title={title} />
              <span className={s.segments}>
                {q.units.map((u) => (
                  <label key={u.id} className={s.segment}>
                    <input
                      type="radio"
                      className={ui.hidden}
                      name={`unit-${q.quantity}`}
                      value={u.id}
                      checked={view.shown?.[q.quantity] === u.id}
                      onChange={() => void actions.setUnit(q.quantity, u.id)}
                    />
                    <span>{t(`units.unit.${u.key}`)}</span>
                  </label>
                ))}
              </span>
            </div>
          );
        })}
      </SettingsGroup>
      <p className={s.note}>{t("unitsPage.note")}</p>
      {example && (
        <SettingsGroup heading={t("unitsPage.example")}>
          <ValueRow
            title={t("unitsPage.exampleTitle")}
            sub={t("spaces.atSite", {
              text: reading(example.siteValue, example.siteMargin, example.siteUnit),
            })}
          >
            <span className={example.converted ? `${s.exampleValue} ${s.converted}` : s.exampleValue}>
              {reading(example.value, example.margin, example.unit)}
            </span>
          </ValueRow>
        </SettingsGroup>
      )}
    </SettingsPage>
  );
}

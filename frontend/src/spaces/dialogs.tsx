import { useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { platformOf } from "../app/platform";
import { couldNot } from "../bridge";
import type { Profile } from "../types";
import { Dialog } from "../ui/Dialog";
import type { AddAnswer } from "./records";
import styles from "./Spaces.module.css";
import ui from "../ui/controls.module.css";

export function addProblem(answer: AddAnswer | null): string | null {
  if (!answer || answer.outcome === "added" || answer.outcome === "ask") return null;
  switch (answer.outcome) {
    case "invalid":
    case "notHttps":
    case "noProfile":
      return answer.outcome;
  }
  return "failed";
}

export interface AddSpaceDialogProps {
  profiles: readonly Profile[];
  initialText: string;
  initialAnswer: AddAnswer | null;
  onSubmit: (text: string, profileId: string) => Promise<AddAnswer>;
  onAdded: (answer: AddAnswer) => void;
  onClose: () => void;
}

// Opens a space from a pasted link or address, asking which profile owns it
// when more than one could.
export function AddSpaceDialog({ profiles, initialText, initialAnswer, onSubmit, onAdded, onClose }: AddSpaceDialogProps) {
  const { t } = useTranslation();
  const [text, setText] = useState(initialText);
  const [answer, setAnswer] = useState<AddAnswer | null>(initialAnswer);
  const [chosen, setChosen] = useState("");
  const [busy, setBusy] = useState(false);
  // Once closed, a late answer has nowhere to go.
  const open = useRef(true);
  const close = () => {
    open.current = false;
    onClose();
  };
  const asking = answer?.outcome === "ask";
  const submit = (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    onSubmit(text, asking ? chosen : "").then(
      (next) => {
        if (!open.current) return;
        setBusy(false);
        if (next.outcome === "added") {
          open.current = false;
          onAdded(next);
        } else setAnswer(next);
      },
      (error: unknown) => {
        if (!open.current) return;
        couldNot("open the space", error);
        setBusy(false);
      },
    );
  };
  const problem = addProblem(answer);
  const listed = asking ? profiles.filter((p) => (answer?.profiles ?? []).includes(p.id)) : [];
  // The words follow the choices shown: one, or several.
  const title = asking
    ? t("spaces.add.which", { host: answer?.host ?? "", count: listed.length })
    : t("spaces.add.title");
  return (
    <Dialog title={title} width={520} onClose={close}>
      <form onSubmit={submit}>
        {asking ? (
          <>
            <p className={ui.help}>{t("spaces.add.whichHelp", { count: listed.length })}</p>
            <fieldset className={styles.choices}>
              <legend className={ui.hidden}>{title}</legend>
              {listed.map((profile) => (
                <label key={profile.id} className={styles.choice}>
                  <input
                    type="radio"
                    name="profile"
                    value={profile.id}
                    checked={chosen === profile.id}
                    onChange={() => setChosen(profile.id)}
                  />
                  <span className={styles.choiceName}>{profile.name}</span>
                  <span className={styles.choiceServer}>{profile.server}</span>
                </label>
              ))}
            </fieldset>
          </>
        ) : (
          <>
            <p>{t("spaces.add.body")}</p>
            <label className={ui.field}>
              <span className={ui.label}>{t("spaces.add.label")}</span>
              <input
                className={`${ui.input} ${ui.mono}`}
                type="text"
                name="space"
                placeholder="https://"
                required
                autoComplete="off"
                autoCapitalize="off"
                autoCorrect="off"
                spellCheck={false}
                value={text}
                onChange={(e) => {
                  setText(e.target.value);
                  setAnswer(null);
                }}
              />
            </label>
            {problem && (
              <p className={ui.problem} role="alert">
                {t(`spaces.add.problem.${problem}`)}
              </p>
            )}
          </>
        )}
        <div className={ui.buttons}>
          <button type="button" className={ui.secondary} onClick={close}>
            {t("spaces.add.cancel")}
          </button>
          <button type="submit" className={ui.primary} disabled={busy || (asking && chosen === "")}>
            {t("spaces.add.confirm")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

// The steps to a space widget on the desktop at hand: macOS's widget gallery,
// or on Linux the widget program, which opens a space widget at login and
// chooses its space from a right click.
const widgetSteps = {
  darwin: ["spaces.widget.step1", "spaces.widget.step2", "spaces.widget.step3", "spaces.widget.step4"],
  linux: ["spaces.widget.linuxStep1", "spaces.widget.linuxStep2", "spaces.widget.linuxStep3"],
};

export function WidgetDialog({ name, organisation, onClose }: { name: string; organisation: string; onClose: () => void }) {
  const { t } = useTranslation();
  const steps = platformOf() === "darwin" ? widgetSteps.darwin : widgetSteps.linux;
  return (
    <Dialog title={t("spaces.widget.title", { name })} width={520} onClose={onClose}>
      <ol>
        {steps.map((step) => (
          <li key={step}>{t(step, { name })}</li>
        ))}
      </ol>
      <p>{t("spaces.widget.kept", { organisation })}</p>
      <p className={ui.help}>{t("spaces.widget.system")}</p>
      <div className={ui.buttons}>
        <button type="button" className={ui.primary} onClick={onClose}>
          {t("spaces.widget.done")}
        </button>
      </div>
    </Dialog>
  );
}

import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { couldNot } from "../../bridge";
import { GlassSwitch } from "../../glass/GlassSwitch";
import type { Problem } from "../../types";
import { AppGlass } from "../../ui/icons";
import styles from "./FirstRun.module.css";
import ui from "../../ui/controls.module.css";

export interface FirstRunProps {
  onConnect: (server: string) => Promise<Problem>;
  onTryDemo: () => void;
  initialStep?: "welcome" | "server";
}

// What a new user sees while the computer has no organisation to connect to.
export function FirstRun({ onConnect, onTryDemo, initialStep = "welcome" }: FirstRunProps) {
  const { t } = useTranslation();
  const [step, setStep] = useState(initialStep);
  const [server, setServer] = useState("");
  const [problem, setProblem] = useState<Problem>("");
  const [busy, setBusy] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || server.trim() === "") return;
    setBusy(true);
    setProblem("");
    try {
      setProblem(await onConnect(server));
    } catch (error) {
      couldNot("add the profile", error);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className={styles.screen}>
      <div className={styles.words}>
        <div className={styles.brand}>
          <AppGlass />
          <span>Tarnbrook</span>
        </div>
        {step === "welcome" ? (
          <>
            <h1 className={styles.title}>{t("firstRun.title")}</h1>
            <div className={styles.buttons}>
              <button type="button" className={`${ui.primary} ${styles.twoLines}`} onClick={onTryDemo}>
                <span>{t("firstRun.tryDemo")}</span>
                <span className={styles.buttonHelp}>{t("firstRun.tryDemoHelp")}</span>
              </button>
              <button type="button" className={ui.secondary} onClick={() => setStep("server")}>
                {t("firstRun.connect")}
              </button>
            </div>
          </>
        ) : (
          <form className={styles.form} onSubmit={(event) => void submit(event)} aria-labelledby="firstRunServerTitle">
            <h1 id="firstRunServerTitle" className={styles.formTitle}>
              {t("firstRun.serverTitle")}
            </h1>
            <p className={ui.help}>{t("firstRun.serverHelp")}</p>
            <label className={ui.field}>
              <span className={ui.label}>{t("firstRun.serverLabel")}</span>
              <input
                className={`${ui.input} ${ui.mono}`}
                type="text"
                value={server}
                onChange={(e) => setServer(e.target.value)}
                required
                autoFocus
                autoComplete="off"
                autoCorrect="off"
                autoCapitalize="off"
                spellCheck={false}
                placeholder="tarnbrook.example.com"
              />
            </label>
            {problem !== "" && problem !== "cancelled" && (
              <p role="alert" className={ui.problem}>
                {t(`problem.${problem}`)}
              </p>
            )}
            <div className={styles.buttons}>
              <button type="submit" className={ui.primary} disabled={busy || server.trim() === ""}>
                {t("firstRun.continue")}
              </button>
              <button type="button" className={ui.secondary} onClick={() => setStep("welcome")}>
                {t("firstRun.back")}
              </button>
            </div>
          </form>
        )}
        <p className={`${ui.caps} ${styles.tagline}`}>{t("brand.tagline")}</p>
      </div>
      <div className={styles.glass} aria-hidden="true">
        <GlassSwitch fill="full" lit={8} label="" checked disabled />
      </div>
    </section>
  );
}

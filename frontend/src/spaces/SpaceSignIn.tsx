import { useId, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { useTimeLeftText } from "../screens/connection/timeleft";
import { timeLeft as timeLeftOf } from "../screens/connection/describe";
import { ExternalIcon } from "../ui/icons";
import { clockText } from "./model";
import type { SignInState } from "./signin";
import styles from "./Spaces.module.css";
import ui from "../ui/controls.module.css";

export interface SpaceSignInProps {
  name: string;
  organisation: string;
  state: SignInState;
  suggestedEmail: string;
  now: number;
  onEmail: (email: string) => void;
  onCode: (code: string) => void;
  onRestart: () => void;
  onOpenWeb: () => void;
}

export function SpaceSignIn(props: SpaceSignInProps) {
  const { name, organisation, state, suggestedEmail, now, onEmail, onCode, onRestart, onOpenWeb } = props;
  const { t, i18n } = useTranslation();
  const timeLeft = useTimeLeftText();
  const [email, setEmail] = useState(state.email || suggestedEmail);
  const [code, setCode] = useState("");
  const helpId = useId();
  const waitingForCode = state.nextCodeAt !== null && state.nextCodeAt > now;

  let problem: string | null = null;
  switch (state.problem) {
    case null:
      break;
    case "refused":
      problem = state.refusal || (state.newCode ? t("spaces.signIn.codeOver") : t("spaces.signIn.problem.refused"));
      break;
    case "wait":
      problem = t("spaces.signIn.problem.wait", { time: timeLeft(timeLeftOf(state.retryAfterSeconds * 1000, 0) ?? { form: "underMinute" }) });
      break;
    case "notConnected":
      problem = t("spaces.signIn.problem.notConnected", { organisation });
      break;
    default:
      problem = t(`spaces.signIn.problem.${state.problem}`);
  }
  const problemLine = problem !== null && (
    <p className={ui.problem} role="alert">
      {problem}
    </p>
  );
  const webButton = (state.problem === "oldPortal" || state.problem === "update") && (
    <button type="button" className={`${ui.secondary} ${styles.iconAfter}`} onClick={onOpenWeb}>
      {t("spaces.page.openWeb")}
      <ExternalIcon />
    </button>
  );

  if (state.step === "email") {
    const submit = (event: FormEvent) => {
      event.preventDefault();
      onEmail(email);
    };
    return (
      <form className={styles.signIn} onSubmit={submit}>
        <h2>{t("spaces.signIn.title", { name })}</h2>
        <p>{t("spaces.signIn.body", { organisation })}</p>
        <label className={ui.field}>
          <span className={ui.label}>{t("spaces.signIn.email")}</span>
          <input
            className={ui.input}
            type="email"
            name="email"
            value={email}
            autoCapitalize="off"
            spellCheck={false}
            autoCorrect="off"
            required
            onChange={(e) => setEmail(e.target.value)}
          />
        </label>
        {problemLine}
        <div className={styles.buttons}>
          <button type="submit" className={ui.primary} disabled={state.busy}>
            {t("spaces.signIn.send")}
          </button>
          {webButton}
        </div>
      </form>
    );
  }

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (state.newCode) onEmail(state.email);
    else onCode(code);
  };
  return (
    <form className={styles.signIn} onSubmit={submit}>
      <h2>{t("spaces.signIn.codeTitle")}</h2>
      {state.message && <p>{state.message}</p>}
      <label className={ui.field}>
        <span className={ui.label}>{t("spaces.signIn.code")}</span>
        <input
          className={`${ui.input} ${styles.code}`}
          type="text"
          name="code"
          inputMode="numeric"
          autoComplete="one-time-code"
          pattern="[0-9]{6}"
          maxLength={6}
          value={code}
          aria-describedby={helpId}
          onChange={(e) => setCode(e.target.value.replace(/\D/g, "").slice(0, 6))}
        />
      </label>
      <span id={helpId} className={ui.help}>
        {t("spaces.signIn.codeHelp", { email: state.email })}
      </span>
      {waitingForCode && (
        <p className={ui.help}>{t("spaces.signIn.nextCode", { time: clockText(state.nextCodeAt!, i18n.language) })}</p>
      )}
      {problemLine}
      <div className={styles.buttons}>
        {state.newCode ? (
          <>
            <button type="submit" className={ui.primary} disabled={state.busy || waitingForCode}>
              {t("spaces.signIn.newCode")}
            </button>
            <button type="button" className={ui.secondary} onClick={onRestart}>
              {t("spaces.signIn.otherAddress")}
            </button>
          </>
        ) : (
          <>
            <button type="submit" className={ui.primary} disabled={state.busy || !/^\d{6}$/.test(code)}>
              {t("spaces.signIn.finish")}
            </button>
            <button type="button" className={ui.secondary} onClick={onRestart}>
              {t("spaces.signIn.again")}
            </button>
          </>
        )}
        {webButton}
      </div>
    </form>
  );
}

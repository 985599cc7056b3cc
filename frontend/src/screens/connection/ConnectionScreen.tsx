import { useEffect, useEffectEvent, useId } from "react";
import { useTranslation } from "react-i18next";
import { GlassSwitch } from "../../glass/GlassSwitch";
import type { DemoRole, Profile } from "../../types";
import { KeyText } from "../../ui/controls";
import { ClockIcon } from "../../ui/icons";
import { RoleIcon } from "../../ui/RoleIcon";
import { useWordFit, WholeWords } from "../../ui/WholeWords";
import type { ConnectionDescription, GlassAction } from "./describe";
import { ProfileSwitcher } from "./ProfileSwitcher";
import styles from "./ConnectionScreen.module.css";
import { useTimeLeftText } from "./timeleft";
import ui from "../../ui/controls.module.css";

export interface ConnectionScreenProps {
  description: ConnectionDescription;
  profiles?: Profile[] | null;
  active?: Profile;
  profilesLocked?: boolean;
  onAction?: (action: GlassAction) => void;
  onSwitchProfile?: (id: string) => void;
  onManageProfiles?: () => void;
  onUseBrowser?: () => void;
  onCopyLink?: () => void;
  demo?: { role: DemoRole | null } | null;
  onChangeRole?: () => void;
  onExtend?: () => void;
  onCancelExtend?: () => void;
}

const nothing = () => {};

// A Space typed into these belongs to them, not to the glass.
const ownsSpace = 'input, textarea, select, button, a, [role="menu"], [contenteditable="true"]';

const toneClass = (tone: string | undefined) =>
  tone === "attention" ? styles.attention : tone === "error" ? styles.error : "";

// The connection section: the words of the description beside the glass.
export function ConnectionScreen({
  description: d,
  profiles,
  active,
  profilesLocked = false,
  onAction = nothing,
  onSwitchProfile = nothing,
  onManageProfiles = nothing,
  onUseBrowser = nothing,
  onCopyLink = nothing,
  demo,
  onChangeRole = nothing,
  onExtend = nothing,
  onCancelExtend = nothing,
}: ConnectionScreenProps) {
  const { t } = useTranslation();
  const timeText = useTimeLeftText();
  const extendHint = useId();
  const action = d.glass.action;

  const status = t(`status.${d.state}`);
  const headline = useWordFit<HTMLHeadingElement>(status);

  const busy = d.extend === "busy";
  const onKey = useEffectEvent((event: KeyboardEvent) => {
    if (event.defaultPrevented || event.metaKey || event.ctrlKey || event.altKey) return;
    if (event.key === "Escape") {
      if (action === "cancel") onAction("cancel");
      else if (busy) onCancelExtend();
      else return;
    } else if (event.key === " ") {
      const target = event.target instanceof Element ? event.target : null;
      if (target?.closest(ownsSpace) || action === "none") return;
      onAction(action);
    } else {
      return;
    }
    event.preventDefault();
  });
  useEffect(() => {
    const listener = (event: KeyboardEvent) => onKey(event);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);

  const showChip = !!profiles && !!active && (profiles.length > 1 || !profilesLocked);
  const role = demo?.role ?? null;
  return (
    <section className={styles.screen}>
      <div className={styles.status}>
        {showChip && (
          <ProfileSwitcher
            profiles={profiles}
            active={active}
            locked={profilesLocked}
            onSwitch={onSwitchProfile}
            onManage={onManageProfiles}
          />
        )}
        {demo && (
          <div className={styles.role}>
            {role && (
              <>
                <span className={styles.roleIcon}>
                  <RoleIcon symbol={role.symbol} />
                </span>
                <span className={styles.roleWords}>
                  <span className={styles.roleTitle}>{role.title}</span>
                  {role.subtitle && <span className={styles.roleSubtitle}>{role.subtitle}</span>}
                </span>
              </>
            )}
            <button type="button" className={styles.changeRole} onClick={onChangeRole}>
              {t(role ? "demo.changeRole" : "demo.chooseRole")}
            </button>
          </div>
        )}
        <div className={styles.words} aria-live="polite">
          <h1 ref={headline} className={styles.headline}>
            <WholeWords text={status} />
          </h1>
          {d.server && <p className={`${styles.server} ${ui.selectable}`}>{d.server}</p>}
          {d.detail && (
            <p className={`${styles.line} ${toneClass(d.tone)}`}>{t(`detail.${d.detail}`, d.detailValues)}</p>
          )}
          {d.startAgain && (
            <div className={styles.actions}>
              <button type="button" className={ui.primary} onClick={() => onAction("connect")}>
                {t("demo.startAgain")}
              </button>
            </div>
          )}
          {d.sessionEndsIn && (
            <p className={`${styles.line} ${toneClass(d.sessionTone)}`}>
              <ClockIcon />
              <span>
                {t(d.sessionKind === "demo" ? "detail.demoEndsIn" : "detail.sessionEndsIn", {
                  time: timeText(d.sessionEndsIn),
                })}
              </span>
            </p>
          )}
          {d.extend && (
            <div className={`${styles.actions} ${styles.extend}`}>
              <button
                type="button"
                className={ui.quiet}
                disabled={d.extend === "busy"}
                aria-describedby={extendHint}
                onClick={onExtend}
              >
                {t(d.extend === "busy" ? "extend.busy" : "extend.button")}
              </button>
              <span id={extendHint} className={ui.hidden}>
                {t("extend.hint")}
              </span>
              {d.extend === "busy" && (
                <span className={styles.line}>
                  <KeyText i18nKey="hint.cancel" />
                </span>
              )}
            </div>
          )}
          {d.extendFailed && (
            <p role="alert" className={`${styles.line} ${styles.attention}`}>
              {t("extend.failed")}
            </p>
          )}
          {d.progress && (
            <p className={styles.line}>
              <span>{t(`detail.${d.progress}`)}</span>
              <span aria-hidden="true">·</span>
              <span>
                <KeyText i18nKey="hint.cancel" />
              </span>
            </p>
          )}
          {d.problem && (
            <p role="alert" className={`${styles.line} ${styles.attention}`}>
              {t(`problem.${d.problem}`)}
            </p>
          )}
          {d.problem === "microsoft" && (
            <div className={styles.actions}>
              <button type="button" className={ui.secondary} onClick={onUseBrowser}>
                {t("signIn.useBrowser")}
              </button>
              <button type="button" className={ui.quiet} onClick={onCopyLink}>
                {t("signIn.copyLink")}
              </button>
            </div>
          )}
          {d.hint && (
            <p className={styles.line}>
              <KeyText i18nKey={`hint.${d.hint}`} />
            </p>
          )}
        </div>
      </div>
      <div className={styles.glassColumn}>
        <GlassSwitch
          fill={d.glass.fill}
          lit={d.glass.lit}
          label={t(`glass.${d.glass.label}`)}
          checked={d.glass.checked}
          disabled={action === "none"}
          onToggle={() => onAction(action)}
        />
      </div>
    </section>
  );
}

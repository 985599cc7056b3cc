import { useTranslation } from "react-i18next";
import type { Problem, Role } from "../../types";
import { CheckIcon, ChevronLeftIcon, MinusIcon } from "../../ui/icons";
import { RoleIcon } from "../../ui/RoleIcon";
import type { RolesAnswer } from "./roles";
import styles from "./RolePicker.module.css";
import ui from "../../ui/controls.module.css";

export interface RolePickerProps {
  data: RolesAnswer | null;
  current: string | null;
  problem?: Problem;
  choosing: string | null;
  onChoose: (role: Role) => void;
  onRetry: () => void;
  onBack: () => void;
}

// The demo organisation's roles as cards, to pick who one is in the demo.
export function RolePicker({ data, current, problem = "", choosing, onChoose, onRetry, onBack }: RolePickerProps) {
  const { t } = useTranslation();
  const chosen = current !== null;
  return (
    <section className={styles.screen}>
      <button type="button" className={`${ui.quiet} ${styles.back}`} onClick={onBack}>
        <ChevronLeftIcon />
        <span>{t("roles.back")}</span>
      </button>
      {data && data.tenant !== "" && <p className={ui.caps}>{t("roles.eyebrow", { tenant: data.tenant })}</p>}
      <h1 className={styles.title}>{t("roles.title")}</h1>
      {chosen && <p className={ui.help}>{t("roles.reconnects")}</p>}
      {problem !== "" && problem !== "cancelled" && (
        <p role="alert" className={`${ui.problem} ${styles.pinned}`}>
          {t(`problem.${problem}`)}
        </p>
      )}
      {!data ? (
        <p className={ui.help}>{t("roles.loading")}</p>
      ) : data.problem !== "" ? (
        <div className={styles.failed}>
          <p role="alert" className={ui.problem}>
            {t(data.problem === "demoTooNew" ? "problem.demoTooNew" : "problem.demoRoles")}
          </p>
          {data.problem !== "demoTooNew" && (
            <div>
              <button type="button" className={ui.secondary} onClick={onRetry}>
                {t("roles.retry")}
              </button>
            </div>
          )}
        </div>
      ) : (
        <>
          <ul className={styles.grid}>
            {data.roles.map((role) => (
              <RoleCard
                key={role.id}
                role={role}
                isCurrent={role.id === current}
                chosen={chosen}
                choosing={choosing}
                onChoose={onChoose}
              />
            ))}
          </ul>
          <p className={styles.footnote}>{t("roles.footnote")}</p>
        </>
      )}
    </section>
  );
}

interface RoleCardProps {
  role: Role;
  isCurrent: boolean;
  chosen: boolean;
  choosing: string | null;
  onChoose: (role: Role) => void;
}

function RoleCard({ role, isCurrent, chosen, choosing, onChoose }: RoleCardProps) {
  const { t } = useTranslation();
  const sees = role.sees ?? [];
  const notIncluded = role.notIncluded ?? [];
  const text = chosen ? (choosing === role.id ? "roles.switching" : "roles.switch") : "roles.choose";
  return (
    <li className={`${styles.card}${isCurrent ? ` ${styles.current}` : ""}`} aria-current={isCurrent || undefined}>
      <span className={styles.icon}>
        <RoleIcon symbol={role.symbol} />
      </span>
      <div className={styles.body}>
        <h2 className={styles.roleTitle}>{role.title}</h2>
        {role.subtitle && <p className={styles.subtitle}>{role.subtitle}</p>}
        {role.summary && <p className={styles.summary}>{role.summary}</p>}
        {sees.length > 0 && (
          <p className={`${styles.sees} ${styles.list}`}>
            <CheckIcon size={14} className={styles.ok} />
            <span>{sees.join(" · ")}</span>
          </p>
        )}
        {notIncluded.length > 0 && (
          <p className={`${styles.notIncluded} ${styles.list}`}>
            <MinusIcon size={14} />
            <span>{t("roles.notIncluded", { items: notIncluded.join(", ") })}</span>
          </p>
        )}
        <div className={styles.action}>
          {isCurrent ? (
            <p className={styles.currentLine}>
              <CheckIcon size={16} className={styles.ok} />
              <span>{t("roles.current")}</span>
            </p>
          ) : (
            <button
              type="button"
              className={ui.quiet}
              disabled={choosing !== null}
              aria-label={t(chosen ? "roles.switchTo" : "roles.chooseRole", { role: role.title })}
              onClick={() => onChoose(role)}
            >
              {t(text)}
            </button>
          )}
        </div>
      </div>
    </li>
  );
}

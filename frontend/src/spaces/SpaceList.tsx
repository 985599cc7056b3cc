import { useTranslation } from "react-i18next";
import { Instrument } from "../glass/Instrument";
import type { SpaceRef } from "../types";
import { IconButton } from "../ui/controls";
import { PlusIcon } from "../ui/icons";
import { cardSize, refKey, refOf, type GroupState, type SpaceGroup } from "./model";
import type { SpaceAnswer } from "./records";
import { SpaceCard } from "./SpaceCard";
import styles from "./Spaces.module.css";
import ui from "../ui/controls.module.css";

const stateLevel: Record<GroupState, number> = { connected: 62, connecting: 30, signedOut: 0, notConnected: 0 };
const stateText: Record<GroupState, string> = {
  connected: "status.connected",
  connecting: "status.connecting",
  signedOut: "spaces.host.signedOut",
  notConnected: "menuBar.disconnected",
};

export interface SpaceListProps {
  groups: readonly SpaceGroup[];
  answers: ReadonlyMap<string, SpaceAnswer>;
  onOpen: (ref: SpaceRef) => void;
  onAdd: () => void;
  onRemove: (ref: SpaceRef) => void;
}

export function SpaceList({ groups, answers, onOpen, onAdd, onRemove }: SpaceListProps) {
  const { t } = useTranslation();
  if (groups.length === 0) {
    return (
      <div className={styles.empty}>
        <Instrument level={0} flange size={132} />
        <h1 className={styles.title}>{t("spaces.empty.title")}</h1>
        <p className={styles.emptyBody}>{t("spaces.empty.body")}</p>
        <button type="button" className={ui.primary} onClick={onAdd}>
          {t("spaces.add.open")}
        </button>
      </div>
    );
  }
  return (
    <div className={styles.column}>
      <div className={styles.listHead}>
        <h1 className={styles.title}>{t("sections.spaces")}</h1>
        <IconButton label={t("spaces.add.open")} onClick={onAdd} tipEnd>
          <PlusIcon />
        </IconButton>
      </div>
      {groups.map((group) => (
        <section key={group.profile.id} className={styles.group} data-state={group.state}>
          <h2 className={styles.groupHead}>
            <span>{group.name}</span>
            <span className={styles.hostState}>
              <Instrument level={stateLevel[group.state]} quiet={group.state !== "connected"} size={16} />
              {t(stateText[group.state])}
            </span>
          </h2>
          <div className={styles.cards}>
            {group.spaces.map((space) => {
              const ref = refOf(group.profile.id, space);
              const answer = answers.get(refKey(ref));
              return (
                <SpaceCard
                  key={refKey(ref)}
                  space={space}
                  state={group.state}
                  answer={answer}
                  size={cardSize(group.state, space, answer)}
                  onOpen={() => onOpen(ref)}
                  onRemove={() => onRemove(ref)}
                />
              );
            })}
          </div>
        </section>
      ))}
    </div>
  );
}

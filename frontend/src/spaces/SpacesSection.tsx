import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useApi, type Api } from "../api";
import type { Frame } from "../app/frame";
import { useReading } from "../app/hooks";
import { couldNot } from "../bridge";
import type { SpaceRef } from "../types";
import { ChevronLeftIcon } from "../ui/icons";
import { CardCover } from "./CardCover";
import { AddSpaceDialog, WidgetDialog } from "./dialogs";
import { cardFigures, groupsOf, refKey, spaceName, type SpaceGroup } from "./model";
import { useCardReader, useUnitsKey } from "./reader";
import type { ProfileSpaces, Remembered, SpaceAnswer } from "./records";
import { FiguresBlock } from "./SpaceCard";
import { SpaceList } from "./SpaceList";
import styles from "./Spaces.module.css";
import { useSpaceSignIn } from "./signin";
import { SpaceSignIn } from "./SpaceSignIn";

const onSpaces = ["tarnbrook:spaces"] as const;

function ListScreen({ api, groups, onOpen, onAdd }: { api: Api; groups: SpaceGroup[]; onOpen: (ref: SpaceRef) => void; onAdd: () => void }) {
  const unitsKey = useUnitsKey(api);
  const answers = useCardReader(api, groups, unitsKey);
  const remove = (ref: SpaceRef) => api.Spaces.Forget(ref).catch((error: unknown) => couldNot("remove the space", error));
  return <SpaceList groups={groups} answers={answers} onOpen={onOpen} onAdd={onAdd} onRemove={remove} />;
}

interface OpenProps {
  api: Api;
  target: SpaceRef;
  space: Remembered;
  group: SpaceGroup;
  now: number;
  onBack: () => void;
}

// Until the space page lands, an opened space shows its sign-in when the
// portal wants one, and otherwise its headline and the widget dialog.
function OpenSpace({ api, target, space, group, now, onBack }: OpenProps) {
  const { t } = useTranslation();
  const [answer, setAnswer] = useState<SpaceAnswer | null>(null);
  const [widget, setWidget] = useState(false);
  const [round, setRound] = useState(0);
  useEffect(() => {
    let live = true;
    api.Spaces.Space(target).then(
      (a) => live && setAnswer(a),
      (error: unknown) => live && couldNot("read a space", error),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api, refKey(target), round]);
  const reload = useCallback(() => setRound((r) => r + 1), []);
  const { signIn, sendEmail, sendCode, restart } = useSpaceSignIn(api, target, reload);
  const openWeb = () =>
    api.Spaces.OpenInBrowser(target, "").catch((error: unknown) => couldNot("open the space in the browser", error));
  const name = answer?.space?.name || spaceName(space);
  const headline = answer?.space?.headline ?? null;
  const figures = cardFigures(headline);
  return (
    <div className={styles.column} data-space={refKey(target)}>
      <div className={styles.listHead}>
        <button type="button" className="quiet" onClick={onBack}>
          <ChevronLeftIcon /> {t("spaces.page.back")}
        </button>
        {answer?.outcome === "ok" && answer.space?.widget?.allowed && (
          <button type="button" className="secondary" onClick={() => setWidget(true)}>
            {t("spaces.widget.add")}
          </button>
        )}
      </div>
      <h1 className={styles.title}>{name}</h1>
      {answer?.outcome === "signIn" ? (
        <SpaceSignIn
          name={name}
          organisation={group.name}
          state={signIn}
          suggestedEmail={group.profile.email}
          now={now}
          onEmail={sendEmail}
          onCode={sendCode}
          onRestart={restart}
          onOpenWeb={openWeb}
        />
      ) : answer?.outcome === "ok" ? (
        <div className={styles.card}>
          <div className={styles.cardOpen} data-size="large">
            {figures.length === 0 && <CardCover headline={headline} size={112} flange />}
            <span className={styles.cardWords}>
              {figures.length > 0 ? <FiguresBlock figures={figures} cardLive={headline?.state === "live"} /> : headline?.text}
            </span>
          </div>
        </div>
      ) : null}
      {widget && <WidgetDialog name={name} organisation={group.name} onClose={() => setWidget(false)} />}
    </div>
  );
}

export function SpacesSection({ frame }: { frame: Frame }) {
  const api = useApi();
  const [known] = useReading<ProfileSpaces[] | null>(api, api.Spaces.Known, "list the spaces", onSpaces, [api], null);
  const groups = groupsOf(frame.profiles ?? [], known ?? [], frame.status, frame.activity);
  const open = frame.openSpace;
  const group = open ? groups.find((g) => g.profile.id === open.profileId) : undefined;
  const space = group?.spaces.find((s) => s.host === open?.host && s.slug === open?.slug);
  const adding = frame.adding;
  return (
    <section className={styles.screen}>
      {open && group && space ? (
        <OpenSpace key={refKey(open)} api={api} target={open} space={space} group={group} now={frame.now} onBack={() => frame.setOpenSpace(null)} />
      ) : known !== null ? (
        <ListScreen api={api} groups={groups} onOpen={frame.setOpenSpace} onAdd={() => frame.setAdding({ text: "", answer: null })} />
      ) : null}
      {adding && (
        <AddSpaceDialog
          profiles={frame.profiles ?? []}
          initialText={adding.text}
          initialAnswer={adding.answer}
          onSubmit={(text, profileId) => api.Spaces.Add(text, profileId)}
          onAdded={(answer) => {
            frame.setAdding(null);
            if (answer.space) frame.setOpenSpace(answer.space);
          }}
          onClose={() => frame.setAdding(null)}
        />
      )}
    </section>
  );
}

import { useCallback, useEffect, useEffectEvent, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useApi, type Api } from "../api";
import type { SpacesState } from "../app/frame";
import { useActiveProfile, useConnection, useDemo, useNow, useProfiles, useSpaces, useStores } from "../app/stores";
import { useReading } from "../app/hooks";
import { couldNot } from "../bridge";
import { useConnectionDescription } from "../screens/connection/ConnectionSection";
import type { ConnectionDescription } from "../screens/connection/describe";
import type { Profile, SpaceRef, Status } from "../types";
import { RoleIcon } from "../ui/RoleIcon";
import { AddSpaceDialog } from "./dialogs";
import { groupsOf, refKey, spaceName, type SpaceGroup } from "./model";
import { useCardReader, useUnitsKey } from "./reader";
import type { DemoSpaceAnswer, Moved, ProfileSpaces, Remembered } from "./records";
import { OpenSpacePage, SpacePage, type OfflineDescription } from "./SpacePage";
import { SpaceList } from "./SpaceList";
import styles from "./Spaces.module.css";
import ui from "../ui/controls.module.css";

const onSpaces = ["tarnbrook:spaces"] as const;
const noTrends = new Map();

function ListScreen({ api, groups, onOpen, onAdd }: { api: Api; groups: SpaceGroup[]; onOpen: (ref: SpaceRef) => void; onAdd: () => void }) {
  const unitsKey = useUnitsKey();
  const answers = useCardReader(api, groups, unitsKey);
  const remove = (ref: SpaceRef) => {
    api.Spaces.Forget(ref).catch((error: unknown) => couldNot("remove the space", error));
  };
  return <SpaceList groups={groups} answers={answers} onOpen={onOpen} onAdd={onAdd} onRemove={remove} />;
}

// The demo role's space, asked for while the demo profile is connected and
// again for every new role; an answer for an earlier role is dropped.
function useDemoSpace(api: Api, asking: boolean, roleId: string): DemoSpaceAnswer | null {
  const [answer, setAnswer] = useState<{ roleId: string; answer: DemoSpaceAnswer } | null>(null);
  useEffect(() => {
    if (!asking) return;
    let latest = true;
    api.Spaces.DemoSpace().then(
      (a) => latest && setAnswer({ roleId, answer: a }),
      (error: unknown) => latest && couldNot("ask for the demo's space", error),
    );
    return () => {
      latest = false;
      setAnswer(null);
    };
  }, [api, asking, roleId]);
  return asking && answer?.roleId === roleId ? answer.answer : null;
}

export interface OfflineInputs {
  group: SpaceGroup;
  groups: readonly SpaceGroup[];
  active: Profile | undefined;
  status: Status | null;
  locked: boolean;
  description: ConnectionDescription;
  lastOpenedAt: string | null;
}

// What the offline note says of a space whose profile is not connected.
export function offlineOf(inputs: OfflineInputs): Omit<OfflineDescription, "onConnect" | "onCancel"> {
  const { group, groups, active, status, description } = inputs;
  const isActive = group.profile.active;
  const busy = status?.state === "connected" || status?.state === "connecting";
  const other =
    !isActive && busy && active ? (groups.find((g) => g.profile.id === active.id)?.name ?? active.name) : null;
  return {
    active: isActive,
    server: group.profile.server,
    other,
    lastOpenedAt: inputs.lastOpenedAt,
    serviceUnavailable: status?.state === "serviceUnavailable",
    locked: inputs.locked,
    progress: isActive ? description.progress : undefined,
    problem: isActive ? description.problem : undefined,
  };
}

function DemoNotice({ role, onChooseRole }: { role: { title: string; symbol?: string } | null; onChooseRole: () => void }) {
  const { t } = useTranslation();
  return (
    <div className={styles.demo}>
      {role && (
        <>
          <span className={styles.demoIcon}>
            <RoleIcon symbol={role.symbol} />
          </span>
          <p className={styles.demoTitle}>{role.title}</p>
        </>
      )}
      <p className={styles.demoLine}>{t(role ? "spaces.demo.preparing" : "spaces.demo.noRole")}</p>
      <button type="button" className={ui.secondary} onClick={onChooseRole}>
        {t(role ? "spaces.demo.chooseAnother" : "demo.chooseRole")}
      </button>
    </div>
  );
}

function sameRef(a: SpaceRef, profileId: string, at: { host: string; slug: string }): boolean {
  return a.profileId === profileId && a.host === at.host && a.slug === at.slug;
}

export function SpacesSection() {
  const api = useApi();
  const { actions, spaces, connection } = useStores();
  const profiles = useProfiles((p) => p.profiles);
  const locked = useProfiles((p) => p.locks.profiles);
  const active = useActiveProfile();
  const status = useConnection((c) => c.status);
  const activity = useConnection((c) => c.activity);
  const role = useDemo((d) => d.role);
  const description = useConnectionDescription();
  const now = useNow();
  const [known] = useReading<ProfileSpaces[] | null>(api, api.Spaces.Known, "list the spaces", onSpaces, [api], null);
  const groups = groupsOf(profiles ?? [], known ?? [], status, activity);
  const open = useSpaces((s) => s.open);
  const setOpen = useCallback((ref: SpaceRef | null) => spaces.setState({ open: ref }), [spaces]);
  const setAdding = (adding: SpacesState["adding"]) => spaces.setState({ adding });
  const onDemo = active?.demo === true && status?.state === "connected";
  const demoSpace = useDemoSpace(api, onDemo, role?.id ?? "");
  const [dashboards, setDashboards] = useState<ReadonlyMap<string, string>>(() => new Map());
  const autoOpened = useRef<string | null>(null);

  const demoRef = demoSpace?.outcome === "space" ? (demoSpace.space ?? null) : null;
  useEffect(() => {
    if (!demoRef || open) return;
    const key = refKey(demoRef);
    if (autoOpened.current === key) return;
    autoOpened.current = key;
    setOpen(demoRef);
    // The reference is named by its key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [demoRef && refKey(demoRef), open, setOpen]);

  // A space that moved while open is followed to its new address, once: the
  // old address is no longer the open one afterwards.
  const onMoved = useEffectEvent((moved: Moved) => {
    const now = open;
    if (!now || !moved || !sameRef(now, moved.profileId, moved.from)) return;
    const to: SpaceRef = { profileId: moved.profileId, host: moved.to.host, slug: moved.to.slug };
    setDashboards((previous) => {
      const chosen = previous.get(refKey(now));
      if (chosen === undefined) return previous;
      const next = new Map(previous);
      next.delete(refKey(now));
      return next.set(refKey(to), chosen);
    });
    setOpen(to);
  });
  useEffect(() => api.on("tarnbrook:space-moved", (moved: Moved) => onMoved(moved)), [api]);

  const group = open ? groups.find((g) => g.profile.id === open.profileId) : undefined;
  const space: Remembered | undefined = group?.spaces.find((s) => s.host === open?.host && s.slug === open?.slug);
  const adding = useSpaces((s) => s.adding);

  let main = null;
  if (open && group && space) {
    const key = refKey(open);
    const offline: OfflineDescription = {
      ...offlineOf({
        group,
        groups,
        active,
        status,
        locked,
        description,
        lastOpenedAt: space.lastOpenedAt ?? null,
      }),
      onConnect: () => void actions.connectFromSpaces(group.profile.active ? undefined : group.profile.id),
      onCancel: () => void connection.actions.cancel(),
    };
    const onOpenWeb = (path?: string) =>
      api.Spaces.OpenInBrowser(open, path ?? "").catch((error: unknown) => couldNot("open the space in the browser", error));
    const onRemove = () => {
      setOpen(null);
      api.Spaces.Forget(open).catch((error: unknown) => couldNot("remove the space", error));
    };
    const common = {
      name: spaceName(space),
      organisation: group.name,
      state: group.state,
      offline,
      onBack: () => setOpen(null),
      onOpenWeb,
      onRemove,
      onUnits: () => actions.openSettings("units"),
      demo: !!space.demoRole,
    };
    main =
      group.state === "connected" ? (
        <OpenSpacePage
          key={key}
          api={api}
          target={open}
          email={group.profile.email ?? ""}
          initialDashboard={dashboards.get(key) ?? null}
          onDashboard={(id) => setDashboards((previous) => new Map(previous).set(key, id))}
          openedBefore={!!space.name || !!space.lastOpenedAt}
          {...common}
        />
      ) : (
        <SpacePage
          {...common}
          body={{ kind: "offline" }}
          space={null}
          dashboard={null}
          trends={noTrends}
          now={now}
          updatedSeconds={null}
          behind={false}
          signIn={null}
          onDashboard={() => {}}
          onRetry={() => {}}
          checking={false}
          triedAt={null}
        />
      );
  } else if (demoSpace?.outcome === "preparing" || demoSpace?.outcome === "noRole") {
    main = <DemoNotice role={role} onChooseRole={() => actions.openRolePicker(false)} />;
  } else if (known !== null) {
    main = <ListScreen api={api} groups={groups} onOpen={setOpen} onAdd={() => setAdding({ text: "", answer: null })} />;
  }
  const showsAdd = !(demoSpace?.outcome === "preparing" || demoSpace?.outcome === "noRole") || (open && group && space);

  return (
    <section className={styles.screen}>
      {main}
      {adding && showsAdd && (
        <AddSpaceDialog
          profiles={profiles ?? []}
          initialText={adding.text}
          initialAnswer={adding.answer}
          onSubmit={(text, profileId) => api.Spaces.Add(text, profileId)}
          onAdded={(answer) => {
            setAdding(null);
            if (answer.space) setOpen(answer.space);
          }}
          onClose={() => setAdding(null)}
        />
      )}
    </section>
  );
}

import { useEffect } from "react";
import { couldNot } from "../../bridge";
import { useActiveProfile, useConnection, useDemo, useNow, useProfiles, useStores } from "../../app/stores";
import { offersExtension } from "../../state/connection";
import { boltsLeft, describeConnection, type ConnectionDescription } from "./describe";
import { ConnectionScreen } from "./ConnectionScreen";

// Whether the session's extension is offered now.
function useExtensionOffered(): boolean {
  const connection = useConnection((c) => c);
  const active = useActiveProfile();
  return offersExtension(connection, active, useNow());
}

// Keeps the connection's store told whether the extension is offered, which
// stops a running extension once the offer goes, whatever screen shows.
export function ExtensionWatch() {
  const { connection } = useStores();
  const offered = useExtensionOffered();
  useEffect(() => connection.actions.offer(offered), [connection, offered]);
  return null;
}

// What the window knows of the connection, as the connection screen and the
// spaces' offline notes tell it.
export function useConnectionDescription(): ConnectionDescription {
  const c = useConnection((s) => s);
  const active = useActiveProfile();
  const demo = useDemo((d) => d);
  const now = useNow();
  const offered = offersExtension(c, active, now);
  return describeConnection({
    status: c.status,
    activity: c.activity,
    problem: c.problem,
    linkCopied: c.linkCopied,
    now,
    session: c.session,
    boltsLeft,
    demo: active?.demo
      ? {
          role: demo.role?.title ?? null,
          endsAt: demo.endsAt ? Date.parse(demo.endsAt) : null,
          minutes: demo.minutes,
          ended: demo.ended,
        }
      : null,
    // A failure is shown while the offer stands.
    extending: { busy: c.extension.busy, failed: c.extension.failed && offered },
  });
}

// The connection screen: the description of what the window knows, and the
// actions behind the screen's callbacks.
export function ConnectionSection() {
  const { actions, connection } = useStores();
  const description = useConnectionDescription();
  const profiles = useProfiles((p) => p.profiles);
  const locked = useProfiles((p) => p.locks.profiles);
  const active = useActiveProfile();
  const role = useDemo((d) => d.role);
  const c = connection.actions;
  return (
    <ConnectionScreen
      description={description}
      profiles={profiles}
      active={active}
      profilesLocked={locked}
      onAction={(action) => {
        if (action === "connect") void actions.connect();
        else if (action === "cancel") void c.cancel();
        else if (action === "disconnect") void c.disconnect();
      }}
      onSwitchProfile={(id) => void c.switchProfile(id)}
      onManageProfiles={() => actions.openSettings("profiles")}
      onUseBrowser={() => void c.connectWithBrowser()}
      onCopyLink={() => {
        c.copySignInLink().catch((error: unknown) => couldNot("copy the sign-in link", error));
      }}
      demo={active?.demo ? { role } : null}
      onChangeRole={() => actions.openRolePicker(false)}
      onExtend={() => void c.extendSession()}
      onCancelExtend={() => void c.cancelExtend()}
    />
  );
}

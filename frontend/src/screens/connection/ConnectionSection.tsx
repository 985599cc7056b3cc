import { couldNot } from "../../bridge";
import type { Frame } from "../../app/frame";
import { boltsLeft, describeConnection, type ConnectionDescription } from "./describe";
import { ConnectionScreen } from "./ConnectionScreen";

// What the frame knows of the connection, as the connection screen and the
// spaces' offline notes tell it.
export function frameDescription(frame: Frame): ConnectionDescription {
  const { demo } = frame;
  const onDemo = frame.active?.demo === true;
  return describeConnection({
    status: frame.status,
    activity: frame.activity,
    problem: frame.problem,
    linkCopied: frame.linkCopied,
    now: frame.now,
    session: frame.session,
    boltsLeft,
    demo: onDemo
      ? {
          role: demo.role?.title ?? null,
          endsAt: demo.endsAt ? Date.parse(demo.endsAt) : null,
          minutes: demo.minutes,
          ended: demo.ended,
        }
      : null,
    extending: frame.extension,
  });
}

// The connection screen as the frame shows it: the description of what the
// frame knows, and the frame's actions behind the screen's callbacks.
export function ConnectionSection({ frame }: { frame: Frame }) {
  const { actions, demo } = frame;
  const onDemo = frame.active?.demo === true;
  const description = frameDescription(frame);
  return (
    <ConnectionScreen
      description={description}
      profiles={frame.profiles}
      active={frame.active}
      profilesLocked={frame.locks.profiles}
      onAction={(action) => {
        if (action === "connect") void actions.connect();
        else if (action === "cancel") void actions.cancel();
        else if (action === "disconnect") void actions.disconnect();
      }}
      onSwitchProfile={(id) => void actions.switchProfile(id)}
      onManageProfiles={() => actions.openSettings("profiles")}
      onUseBrowser={() => void actions.connectWithBrowser()}
      onCopyLink={() => {
        actions.copySignInLink().catch((error: unknown) => couldNot("copy the sign-in link", error));
      }}
      demo={onDemo ? { role: demo.role } : null}
      onChangeRole={() => actions.openRolePicker(false)}
      onExtend={() => void actions.extendSession()}
      onCancelExtend={() => void actions.cancelExtend()}
    />
  );
}

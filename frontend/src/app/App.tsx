import { Suspense, useDeferredValue, useEffect } from "react";
import { ConnectionSection, ExtensionWatch } from "../screens/connection/ConnectionSection";
import { StandIn } from "../screens/StandIn";
import { LinkDialog } from "./LinkDialog";
import { SectionBar } from "./SectionBar";
import { FirstRun, RoleChooser, SettingsPages, SpacesSection } from "./sections";
import { useSettingsActions } from "./settingsactions";
import { StoresProvider, useDemo, useFrame, useScreen, useStores, useUpdates } from "./stores";
import { UpdatedDialog } from "./UpdatedDialog";
import type { Stores } from "./frame";
import frame from "./App.module.css";

// The root of the window: the section bar, the chosen screen and the two
// application-wide dialogs. `now` stands in for the clock in tests; `stores`,
// when given, were made and started by the page's start, which waited for
// their first answers.
export function App({ now, stores }: { now?: () => number; stores?: Stores }) {
  return (
    <StoresProvider now={now} stores={stores}>
      <Window />
    </StoresProvider>
  );
}

// The screen the user is on, for the window shell to hand back; first run
// and the role picker follow from the data and are not kept. The first
// report also tells the shell that the page hears its events, which the
// stores subscribed before any effect runs.
export function ScreenReport() {
  const { api } = useStores();
  const screen = useScreen();
  const section = useFrame((f) => f.section);
  const settingsPage = useFrame((f) => f.settingsPage);
  const sectioned = screen !== "rolePicker" && screen !== "firstRun";
  useEffect(() => {
    if (!sectioned) return;
    api.screen.showing(section === "settings" ? { section, page: settingsPage } : { section });
  }, [api, sectioned, section, settingsPage]);
  return null;
}

function Window() {
  const { actions } = useStores();
  // A screen's script is fetched the first time it is shown: until it has
  // come, the bar and the content stay on the screen before, as one, rather
  // than showing an empty content. The start fetched the first screen's.
  const screen = useDeferredValue(useScreen());
  const section = useDeferredValue(useFrame((f) => f.section));
  const updateWaiting = useUpdates((u) => u.update.version !== "");
  const sectioned = screen !== "rolePicker" && screen !== "firstRun";

  return (
    <div className={frame.window}>
      <SectionBar section={sectioned ? section : null} updateWaiting={updateWaiting} onChoose={actions.chooseSection} />
      <main className={frame.content}>
        {/* Empty only while the first screen's script is still fetched,
            when it took longer than the start waits. */}
        <Suspense fallback={null}>
        {screen === "rolePicker" ? (
          <RolePicker />
        ) : screen === "firstRun" ? (
          <FirstRun onConnect={actions.firstRunConnect} onTryDemo={() => actions.openRolePicker(true)} />
        ) : screen === "connection" ? (
          <ConnectionSection />
        ) : screen === "settings" ? (
          <SettingsPages />
        ) : screen === "spaces" ? (
          <SpacesSection />
        ) : (
          <StandIn screen={screen} />
        )}
        </Suspense>
      </main>
      <Dialogs />
      <ExtensionWatch />
      <ScreenReport />
    </div>
  );
}

function RolePicker() {
  const { actions } = useStores();
  const current = useDemo((d) => d.role?.id ?? null);
  return <RoleChooser current={current} onDone={actions.endRolePicker} />;
}

// A program link waiting for an answer, and what the last update brought,
// shown once no link waits.
function Dialogs() {
  const { actions, updates } = useStores();
  const pending = useFrame((f) => f.pending);
  const updated = useUpdates((u) => (u.updatedShowing ? u.updated : null));
  const { openNotesLink } = useSettingsActions();
  if (pending) {
    return <LinkDialog pending={pending} onConfirm={() => void actions.confirmLink()} onClose={actions.closeLink} />;
  }
  if (!updated) return null;
  return (
    <UpdatedDialog
      updated={updated}
      onNotes={actions.showUpdatedNotes}
      onClose={updates.actions.closeUpdated}
      onLink={openNotesLink}
    />
  );
}

import { useApi } from "../api";
import { ConnectionSection } from "../screens/connection/ConnectionSection";
import { FirstRun } from "../screens/firstrun/FirstRun";
import { RoleChooser } from "../screens/firstrun/RoleChooser";
import { StandIn } from "../screens/StandIn";
import { SettingsPages } from "../settings/SettingsPages";
import { SpacesSection } from "../spaces/SpacesSection";
import { useFrame, type FrameOptions } from "./frame";
import { LinkDialog } from "./LinkDialog";
import { SectionBar } from "./SectionBar";
import { UpdatedDialog } from "./UpdatedDialog";

// The root of the window: the section bar, the chosen screen and the two
// application-wide dialogs.
export function App(options: FrameOptions) {
  const api = useApi();
  const frame = useFrame(api, options);
  const { actions } = frame;
  const sectioned = frame.screen !== "rolePicker" && frame.screen !== "firstRun";
  return (
    <div className="window">
      <SectionBar
        section={sectioned ? frame.section : null}
        updateWaiting={frame.update.version !== ""}
        onChoose={actions.chooseSection}
      />
      <main className="content">
        {frame.screen === "rolePicker" ? (
          <RoleChooser current={frame.demo.role?.id ?? null} onDone={actions.endRolePicker} />
        ) : frame.screen === "firstRun" ? (
          <FirstRun onConnect={actions.firstRunConnect} onTryDemo={() => actions.openRolePicker(true)} />
        ) : frame.screen === "connection" ? (
          <ConnectionSection frame={frame} />
        ) : frame.screen === "settings" ? (
          <SettingsPages frame={frame} />
        ) : frame.screen === "spaces" ? (
          <SpacesSection frame={frame} />
        ) : (
          <StandIn frame={frame} />
        )}
      </main>
      {frame.pending && (
        <LinkDialog pending={frame.pending} onConfirm={() => void actions.confirmLink()} onClose={actions.closeLink} />
      )}
      {frame.updatedShowing && frame.updated && (
        <UpdatedDialog
          updated={frame.updated}
          onNotes={actions.showUpdatedNotes}
          onClose={actions.closeUpdated}
          onLink={frame.settingsActions.openNotesLink}
        />
      )}
    </div>
  );
}

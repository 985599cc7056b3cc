import { useSettingsActions } from "../app/settingsactions";
import { usePageCalls } from "./calls";

// The about and notes pages' install: its answer, or "updateFailed", is the
// page's problem, which also decides whether "download" is offered.
export function useInstall() {
  const { busy, problem, setProblem, run } = usePageCalls();
  const { installUpdate } = useSettingsActions();
  const install = () => void run(installUpdate, "install the update");
  return { installing: busy, problem, setProblem, install };
}

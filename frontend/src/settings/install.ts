import type { Frame } from "../app/frame";
import { usePageCalls } from "./calls";

// The about and notes pages' install: its answer, or "updateFailed", is the
// page's problem, which also decides whether "download" is offered.
export function useInstall(frame: Frame) {
  const { busy, problem, setProblem, run } = usePageCalls();
  const install = () => void run(frame.settingsActions.installUpdate, "install the update");
  return { installing: busy, problem, setProblem, install };
}

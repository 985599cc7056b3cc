import { useCallback, useEffect, useRef, useState } from "react";
import { couldNot } from "../bridge";
import type { Problem } from "../types";

// One page's calls: while one runs the page is busy, and its answer becomes
// the page's problem. A call that fails outright (the bridge itself) ends the
// busy state all the same and leaves a line on the console, so no button
// stays disabled for good; an answer that arrives after the page closed is
// dropped.
export function usePageCalls() {
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<Problem>("");
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  const run = useCallback(
    async (call: () => Promise<Problem>, phrase: string): Promise<Problem | null> => {
      setBusy(true);
      setProblem("");
      try {
        const answer = await call();
        if (shown.current) setProblem(answer);
        return answer;
      } catch (error) {
        couldNot(phrase, error);
        return null;
      } finally {
        if (shown.current) setBusy(false);
      }
    },
    [],
  );
  return { busy, problem, setProblem, run };
}

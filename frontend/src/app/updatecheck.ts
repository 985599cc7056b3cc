import { useCallback, useRef, useState } from "react";
import type { Api } from "../api";
import { couldNot } from "../bridge";
import type { Problem } from "../types";

export interface UpdateCheck {
  checking: boolean;
  checkedAt: number | null;
}

const quietPeriod = 60000;

// A running check is shared by every caller, and an unforced check within a
// minute of the last successful one answers without asking the service.
export function useUpdateCheck(api: Api, now: () => number) {
  const [state, setState] = useState<UpdateCheck>({ checking: false, checkedAt: null });
  const lastSuccess = useRef<number | null>(null);
  const running = useRef<Promise<Problem> | null>(null);
  const check = useCallback(
    (forced: boolean): Promise<Problem> => {
      if (running.current) return running.current;
      const last = lastSuccess.current;
      if (!forced && last !== null && now() - last < quietPeriod) return Promise.resolve("");
      setState((s) => ({ ...s, checking: true }));
      const run = api.Updates.Check()
        .catch((error: unknown) => {
          couldNot("check for updates", error);
          return "updateCheckFailed";
        })
        .then((answer) => {
          if (answer === "") lastSuccess.current = now();
          running.current = null;
          setState({ checking: false, checkedAt: lastSuccess.current });
          return answer;
        });
      running.current = run;
      return run;
    },
    [api, now],
  );
  return { ...state, check };
}

import { useCallback, useEffect, useState } from "react";
import type { Api } from "../../api";
import type { Problem, Role } from "../../types";

export interface RolesAnswer {
  tenant: string;
  roles: Role[];
  problem: Problem;
}

// The demo organisation's roles, read when the picker opens and again on
// each retry; an answer for a reading that was replaced or whose picker went
// is dropped.
export function useDemoRoles(api: Api): { data: RolesAnswer | null; retry: () => void } {
  const [data, setData] = useState<RolesAnswer | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    let gone = false;
    api.Demo.Roles().then(
      (answer) => {
        if (!gone) setData({ tenant: answer.tenant, roles: answer.roles ?? [], problem: answer.problem });
      },
      () => {
        if (!gone) setData({ tenant: "", roles: [], problem: "demoRoles" });
      },
    );
    return () => {
      gone = true;
    };
  }, [api, round]);
  const retry = useCallback(() => {
    setData(null);
    setRound((r) => r + 1);
  }, []);
  return { data, retry };
}

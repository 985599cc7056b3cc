import { useRef, useState } from "react";
import { useApi } from "../../api";
import { couldNot } from "../../bridge";
import type { Problem, Role } from "../../types";
import { RolePicker } from "./RolePicker";
import { useDemoRoles } from "./roles";

export interface RoleChooserProps {
  current: string | null;
  onDone: (chosen: boolean, changed: boolean) => void;
}

// The role picker with its calls: reads the roles and keeps the choice.
export function RoleChooser({ current, onDone }: RoleChooserProps) {
  const api = useApi();
  const { data, retry } = useDemoRoles(api);
  const [problem, setProblem] = useState<Problem>("");
  const [choosing, setChoosing] = useState<string | null>(null);
  const running = useRef(false);

  const choose = async (role: Role) => {
    if (running.current) return;
    running.current = true;
    setChoosing(role.id);
    setProblem("");
    try {
      const answer = await api.Demo.ChooseRole(role.id);
      setChoosing(null);
      if (answer === "") onDone(true, role.id !== current);
      else setProblem(answer);
    } catch (error) {
      setChoosing(null);
      couldNot("choose a demo role", error);
    } finally {
      running.current = false;
    }
  };

  return (
    <RolePicker
      data={data}
      current={current}
      problem={problem}
      choosing={choosing}
      onChoose={(role) => void choose(role)}
      onRetry={retry}
      onBack={() => onDone(false, false)}
    />
  );
}

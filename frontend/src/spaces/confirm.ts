import { useEffect, useRef, useState } from "react";

// A remove control that asks before it removes. The question takes the focus
// (on its cancel button, so a second press of Enter cannot remove), and a
// cancelled question hands the focus back to the control that asked it.
export function useRemoveConfirmation() {
  const [confirming, setConfirming] = useState(false);
  const control = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  // Nothing moves the focus before the user has asked once.
  const asked = useRef(false);
  useEffect(() => {
    if (asked.current) (confirming ? cancelButton : control).current?.focus();
  }, [confirming]);
  return {
    confirming,
    control,
    cancelButton,
    ask: () => {
      asked.current = true;
      setConfirming(true);
    },
    cancel: () => setConfirming(false),
  };
}

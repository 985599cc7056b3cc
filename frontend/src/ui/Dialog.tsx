import { useEffectEvent, useId, useLayoutEffect, useRef, type ReactNode } from "react";
import ui from "./controls.module.css";

interface DialogProps {
  title: string;
  width: number;
  onClose: () => void;
  children: ReactNode;
}

// A modal dialog titled by its heading, open as soon as it is shown. Escape closes it the way its
// cancel button does: the browser's own cancel is stopped so the frame's
// state, not the element, decides whether it is open.
export function Dialog({ title, width, onClose, children }: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const heading = useId();
  const close = useEffectEvent(onClose);
  // A layout effect, so the dialog is open before its content's own effects
  // place the focus in it, and still in the page when it closes.
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    // Whatever had the focus opened the dialog; a keyboard user goes on from
    // there once it closes, not from the top of the page.
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!dialog.open) {
      if (typeof dialog.showModal === "function") dialog.showModal();
      else dialog.setAttribute("open", "");
    }
    const onCancel = (event: Event) => {
      event.preventDefault();
      close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      close();
    };
    dialog.addEventListener("cancel", onCancel);
    dialog.addEventListener("keydown", onKey);
    return () => {
      dialog.removeEventListener("cancel", onCancel);
      dialog.removeEventListener("keydown", onKey);
      const focused = document.activeElement;
      const inside = focused === null || focused === document.body || dialog.contains(focused);
      // Closed first: the page outside a modal dialog takes no focus.
      if (dialog.open && typeof dialog.close === "function") dialog.close();
      else dialog.removeAttribute("open");
      // Unless the dialog's own action already sent the focus elsewhere.
      if (inside && opener?.isConnected) opener.focus();
    };
  }, []);
  return (
    <dialog ref={ref} className={ui.dialog} style={{ width }} aria-labelledby={heading}>
      <h2 id={heading}>{title}</h2>
      {children}
    </dialog>
  );
}

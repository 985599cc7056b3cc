import type { ReactNode, Ref } from "react";
import { Trans } from "react-i18next";
import ui from "./controls.module.css";

interface IconButtonProps {
  label: string;
  onClick: () => void;
  // The tip lines up with the button's right edge instead of its middle.
  tipEnd?: boolean;
  disabled?: boolean;
  ref?: Ref<HTMLButtonElement>;
  children: ReactNode;
}

// A square icon button whose label is spoken and shown as its tip.
export function IconButton({ label, onClick, tipEnd, disabled, ref, children }: IconButtonProps) {
  return (
    <button ref={ref} type="button" className={ui.iconButton} aria-label={label} onClick={onClick} disabled={disabled}>
      {children}
      <span className={tipEnd ? ui.tipEnd : ui.tip} aria-hidden="true">
        {label}
      </span>
    </button>
  );
}

// A catalogue text whose "<key>…</key>" marks name keyboard keys. Only the
// hint texts carry the mark; every other text is shown as plain text.
export function KeyText({ i18nKey }: { i18nKey: string }) {
  return <Trans i18nKey={i18nKey} components={{ key: <kbd className={ui.key} /> }} />;
}

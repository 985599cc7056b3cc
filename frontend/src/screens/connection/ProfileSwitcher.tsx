import { useEffect, useId, useRef, useState, type FocusEvent, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import type { Profile } from "../../types";
import { CheckIcon, ChevronDownIcon } from "../../ui/icons";
import styles from "./ConnectionScreen.module.css";

export interface ProfileSwitcherProps {
  profiles: Profile[];
  active: Profile;
  locked: boolean;
  onSwitch: (id: string) => void;
  onManage: () => void;
}

// The profile chip and its menu of profiles.
export function ProfileSwitcher({ profiles, active, locked, onSwitch, onManage }: ProfileSwitcherProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const menuId = useId();
  const root = useRef<HTMLDivElement>(null);
  const chip = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const items = useRef<(HTMLButtonElement | null)[]>([]);

  useEffect(() => {
    if (!open) return;
    items.current[0]?.focus();
    const outside = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);

  if (locked) return <span className={`${styles.chip} ${styles.plainChip}`}>{active.name}</span>;

  const onMenuKey = (event: KeyboardEvent) => {
    const list = items.current.filter((el): el is HTMLButtonElement => el !== null);
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      const step = event.key === "ArrowDown" ? 1 : -1;
      list[(at + step + list.length) % list.length]?.focus();
    } else if (event.key === "Escape") {
      // Stopped here, so the screen does not also cancel a connection.
      event.stopPropagation();
      setOpen(false);
      chip.current?.focus();
    } else {
      return;
    }
    event.preventDefault();
  };

  const choose = (profile: Profile) => {
    setOpen(false);
    chip.current?.focus();
    if (profile.id !== active.id) onSwitch(profile.id);
  };

  // Tabbing away, back to the chip or anywhere else, closes the menu as a
  // press outside does.
  const onLeave = (event: FocusEvent) => {
    if (!menu.current?.contains(event.relatedTarget)) setOpen(false);
  };

  return (
    <div className={styles.switcher} ref={root}>
      <button
        ref={chip}
        type="button"
        className={styles.chip}
        aria-label={t("profiles.menu", { name: active.name })}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        // While the menu is open, a press on the chip keeps the focus in the
        // menu: the click closes it, not the focus leaving, which would let
        // the click open it again.
        onMouseDown={(event) => open && event.preventDefault()}
        onClick={() => {
          if (!open) return setOpen(true);
          setOpen(false);
          chip.current?.focus();
        }}
      >
        <span>{active.name}</span>
        <ChevronDownIcon />
      </button>
      {open && (
        <div
          ref={menu}
          id={menuId}
          role="menu"
          className={styles.menu}
          onKeyDown={onMenuKey}
          onBlur={onLeave}
          // A press inside the menu keeps the focus where it is: engines that
          // do not focus a pressed button would otherwise leave the switcher.
          onMouseDown={(event) => event.preventDefault()}
        >
          {profiles.map((p, i) => (
            <button
              key={p.id}
              ref={(el) => {
                items.current[i] = el;
              }}
              type="button"
              role="menuitemradio"
              aria-checked={p.id === active.id}
              tabIndex={-1}
              className={styles.menuItem}
              onClick={() => choose(p)}
            >
              <span className={styles.menuTick}>{p.id === active.id && <CheckIcon size={14} />}</span>
              <span className={styles.menuWords}>
                <span className={styles.menuName}>{p.name}</span>
                <span className={styles.menuServer}>{p.server !== "" ? p.server : t("profiles.noServer")}</span>
              </span>
            </button>
          ))}
          <div role="separator" className={styles.menuRule} />
          <button
            ref={(el) => {
              items.current[profiles.length] = el;
            }}
            type="button"
            role="menuitem"
            tabIndex={-1}
            className={styles.menuItem}
            onClick={() => {
              setOpen(false);
              onManage();
            }}
          >
            <span className={styles.menuTick} />
            <span className={styles.menuName}>{t("profiles.manage")}</span>
          </button>
        </div>
      )}
    </div>
  );
}

import styles from "./Spaces.module.css";

// The small mark of a tone, beside figures, panels and chips.
export function ToneMark({ tone }: { tone?: string | null }) {
  const mark = (() => {
    switch (tone) {
      case "warn":
        return <polygon points="6,1.2 11.2,10.4 0.8,10.4" />;
      case "bad":
        return <rect x="1.4" y="1.4" width="9.2" height="9.2" rx="1.6" />;
      case "mute":
        return <circle cx="6" cy="6" r="3.9" fill="none" stroke="currentColor" strokeWidth="1.8" />;
      default:
        return <circle cx="6" cy="6" r="4.6" />;
    }
  })();
  const known = tone === "warn" || tone === "bad" || tone === "mute" || tone === "ok" ? tone : "plain";
  return (
    <svg className={styles.tone} data-tone={known} width="12" height="12" viewBox="0 0 12 12" fill="currentColor" aria-hidden="true" focusable="false">
      {mark}
    </svg>
  );
}

import { useTranslation } from "react-i18next";
import { CrossIcon } from "../ui/icons";
import { CardCover } from "./CardCover";
import { useRemoveConfirmation } from "./confirm";
import { cardBody, cardFigures, dayText, shownLook, spaceName, splitReading, type CardSize, type GroupState } from "./model";
import type { Figure, Remembered, SpaceAnswer } from "./records";
import styles from "./Spaces.module.css";
import { ToneMark } from "./ToneMark";
import ui from "../ui/controls.module.css";

export function FiguresBlock({ figures, cardLive }: { figures: Figure[]; cardLive: boolean }) {
  const { t } = useTranslation();
  return (
    <dl className={styles.figures}>
      {figures.map((figure, i) => {
        const value = figure.short || figure.text || "";
        const look = shownLook(figure.state);
        const warn = figure.tone === "warn" && value !== "";
        return (
          <div key={i} className={styles.figure}>
            <dt className={`${styles.figureLabel} ${ui.caps}`}>{figure.label}</dt>
            <dd className={styles.figureValue} data-live={figure.state === "live"} title={warn ? t("spaces.figures.warn") : undefined}>
              {warn && <ToneMark tone="warn" />}
              {warn && <span className={ui.hidden}>{t("spaces.figures.warn")}</span>}
              <span>{value || "—"}</span>
              {value && figure.unit && <span className={styles.figureUnit}>{figure.unit}</span>}
            </dd>
            {cardLive && look && <dd className={styles.figureState}>{t(`spaces.state.${look}`)}</dd>}
          </div>
        );
      })}
    </dl>
  );
}

const coverSize: Record<CardSize, number> = { large: 112, medium: 64, row: 36 };

export interface SpaceCardProps {
  space: Remembered;
  state: GroupState;
  answer: SpaceAnswer | undefined;
  size: CardSize;
  onOpen: () => void;
  onRemove: () => void;
}

export function SpaceCard({ space, state, answer, size, onOpen, onRemove }: SpaceCardProps) {
  const { t, i18n } = useTranslation();
  const { confirming, control, cancelButton, ask, cancel } = useRemoveConfirmation();
  const name = answer?.space?.name || spaceName(space);
  const body = cardBody(state, space, answer);
  const headline = body.kind === "headline" ? body.headline : null;
  const look = body.kind === "headline" ? shownLook(headline?.state) : null;
  const figures = size === "row" ? [] : cardFigures(headline);
  const live = headline?.state === "live";

  let words;
  if (body.kind === "headline") {
    if (figures.length > 0) words = <FiguresBlock figures={figures} cardLive={look === null} />;
    else if (size === "row") words = <p className={styles.cardLine}>{headline?.detail || headline?.text || "—"}</p>;
    else if (headline) {
      const [first, second] = splitReading(headline.text ?? "");
      words = (
        <>
          {headline.label && <p className={`${styles.cardLabel} ${ui.caps}`}>{headline.label}</p>}
          <p className={styles.cardAnswer} data-live={live}>
            <span>{first || "—"}</span>
            {second && <span> {second}</span>}
          </p>
          {headline.detail && <p className={styles.cardLine}>{headline.detail}</p>}
        </>
      );
    }
  } else {
    const text =
      body.kind === "note"
        ? t(`spaces.card.${body.note}`)
        : body.kind === "connecting"
          ? t("spaces.card.opensWhenConnected")
          : body.kind === "lastOpen"
            ? t("spaces.card.lastOpen", { day: dayText(body.at, i18n.language) })
            : t("spaces.card.notOpenedYet");
    words = <p className={styles.cardLine}>{text}</p>;
  }

  return (
    <article className={styles.card} data-size={size}>
      <button type="button" className={styles.cardOpen} data-size={size} onClick={onOpen}>
        {figures.length === 0 && (
          <CardCover
            headline={headline}
            size={coverSize[size]}
            flange={size !== "row"}
            named={size === "large"}
            quiet={!live}
          />
        )}
        <span className={styles.cardWords}>
          <span className={styles.cardName}>{name}</span>
          {body.kind === "headline" && (
            <span className={styles.cardState} data-live={look === null}>
              {look ? t(`spaces.state.${look}`) : t("spaces.page.live")}
            </span>
          )}
          {words}
        </span>
      </button>
      {!space.demoRole && !confirming && (
        <button
          ref={control}
          type="button"
          className={styles.cardRemove}
          aria-label={t("spaces.card.remove", { name })}
          title={t("spaces.card.remove", { name })}
          onClick={ask}
        >
          <CrossIcon />
        </button>
      )}
      {!space.demoRole && confirming && (
        <div className={styles.cardConfirm} role="alert">
          <span>{t("spaces.card.removeConfirm", { name })}</span>
          <span>
            <button type="button" className={ui.quiet} onClick={onRemove}>
              {t("spaces.card.removeYes")}
            </button>
            <button ref={cancelButton} type="button" className={ui.quiet} onClick={cancel}>
              {t("spaces.card.removeCancel")}
            </button>
          </span>
        </div>
      )}
    </article>
  );
}

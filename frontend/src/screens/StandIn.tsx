import { useTranslation } from "react-i18next";
import type { Frame } from "../app/frame";

// The screens are built one by one; until each lands, the frame shows this in
// its place: the connection's state and the last problem, from the catalogue.
export function StandIn({ frame }: { frame: Frame }) {
  const { t } = useTranslation();
  const state = frame.status?.state ?? "unknown";
  return (
    <section className="standIn" data-screen={frame.screen}>
      <p className="caps" role="status">
        {t(`status.${state}`)}
      </p>
      {frame.problem !== "" && frame.problem !== "cancelled" && (
        <p className="problem">{t(`problem.${frame.problem}`)}</p>
      )}
    </section>
  );
}

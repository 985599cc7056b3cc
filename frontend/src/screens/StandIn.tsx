import { useTranslation } from "react-i18next";
import { useConnection } from "../app/stores";

// The screens are built one by one; until each lands, the frame shows this in
// its place: the connection's state and the last problem, from the catalogue.
export function StandIn({ screen }: { screen: string }) {
  const { t } = useTranslation();
  const state = useConnection((c) => c.status?.state ?? "unknown");
  const problem = useConnection((c) => c.problem);
  return (
    <section className="standIn" data-screen={screen}>
      <p className="caps" role="status">
        {t(`status.${state}`)}
      </p>
      {problem !== "" && problem !== "cancelled" && <p className="problem">{t(`problem.${problem}`)}</p>}
    </section>
  );
}

import { useTranslation } from "react-i18next";
import { useConnection } from "../app/stores";
import ui from "../ui/controls.module.css";
import frame from "../app/App.module.css";

// The screens are built one by one; until each lands, the frame shows this in
// its place: the connection's state and the last problem, from the catalogue.
export function StandIn({ screen }: { screen: string }) {
  const { t } = useTranslation();
  const state = useConnection((c) => c.status?.state ?? "unknown");
  const problem = useConnection((c) => c.problem);
  return (
    <section className={frame.standIn} data-screen={screen}>
      <p className={ui.caps} role="status">
        {t(`status.${state}`)}
      </p>
      {problem !== "" && problem !== "cancelled" && <p className={ui.problem}>{t(`problem.${problem}`)}</p>}
    </section>
  );
}

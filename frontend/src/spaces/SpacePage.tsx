import { useId, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { Api } from "../api";
import { useClock } from "../ui/live";
import { platformOf } from "../app/platform";
import { Instrument } from "../glass/Instrument";
import { ageForm, DashboardView, ReadingView } from "../panels/Panels";
import { RunwayChart } from "../panels/charts";
import type { Problem, SpaceRef } from "../types";
import { ChevronLeftIcon, ClockIcon, ExternalIcon, SwapIcon, TrashIcon } from "../ui/icons";
import { IconButton } from "../ui/controls";
import { useWordFit, WholeWords } from "../ui/WholeWords";
import { useRemoveConfirmation } from "./confirm";
import { WidgetDialog } from "./dialogs";
import { clockText, dayText, shownLook, splitReading, timeText, type GroupState } from "./model";
import { heroPanel, lengthForm, pageBody, pickDashboard, sessionWarning, type PageBody } from "./page";
import { useSpaceReader, useTrendReader } from "./pagereader";
import type { AccessEnds, Dashboard, Headline, Space, Trend } from "./records";
import { useUnitsKey } from "./reader";
import { useSpaceSignIn, type SignInState } from "./signin";
import { SpaceSignIn } from "./SpaceSignIn";
import styles from "./Spaces.module.css";
import ui from "../ui/controls.module.css";

export interface OfflineDescription {
  active: boolean;
  server: string;
  other: string | null;
  lastOpenedAt: string | null;
  serviceUnavailable: boolean;
  locked: boolean;
  progress?: string;
  problem?: Problem;
  onConnect: () => void;
  onCancel: () => void;
}

export interface SignInProps {
  state: SignInState;
  suggestedEmail: string;
  onEmail: (email: string) => void;
  onCode: (code: string) => void;
  onRestart: () => void;
}

function Spinner() {
  return <span className={styles.spinner} aria-hidden="true" />;
}

export function CheckAgainButton({ checking, onRetry }: { checking: boolean; onRetry: () => void }) {
  const { t } = useTranslation();
  return (
    <button type="button" className={ui.secondary} onClick={onRetry} disabled={checking} data-checking={checking}>
      {checking && <Spinner />}
      {t(checking ? "spaces.note.checking" : "spaces.note.again")}
    </button>
  );
}

export function SpaceNote(props: { title?: string; body: string; line?: string; busy?: boolean; actions?: ReactNode }) {
  return (
    <div className={styles.note} role="status" aria-live="polite" aria-busy={props.busy ?? false}>
      {props.title && <h2 className={styles.noteTitle}>{props.title}</h2>}
      <p className={styles.noteBody}>{props.body}</p>
      {props.line && <p className={styles.quietLine}>{props.line}</p>}
      {props.actions && <div className={ui.buttons}>{props.actions}</div>}
    </div>
  );
}

export function SessionLine({ name, endsAt, lengthSeconds, now }: { name: string; endsAt?: string; lengthSeconds?: number; now: number }) {
  const { t, i18n } = useTranslation();
  const end = endsAt ? Date.parse(endsAt) : NaN;
  if (!Number.isFinite(end)) return null;
  const left = (end - now) / 1000;
  const length = lengthForm(lengthSeconds, t);
  const day = dayText(end, i18n.language);
  const time = clockText(end, i18n.language);
  const title = length
    ? t("spaces.session.title", { name, length, day, time })
    : t("spaces.session.titleNoLength", { name, day, time });
  const ending = left > 0 && left <= sessionWarning(lengthSeconds);
  const when = ending
    ? t("spaces.session.endsIn", { minutes: Math.max(1, Math.ceil(left / 60)) })
    : day === dayText(now, i18n.language)
      ? t("spaces.session.until", { time })
      : t("spaces.session.untilDay", { day, time });
  const text =
    left <= 0
      ? t("spaces.session.ended")
      : length
        ? `${t("spaces.session.line", { length })} · ${when}`
        : t("spaces.session.lineAlone", { when });
  return (
    <p className={styles.session} data-warn={ending || left <= 0} title={title}>
      <ClockIcon size={12} />
      {text}
    </p>
  );
}

export function AccessLine({ ends }: { ends: AccessEnds }) {
  return (
    <p className={styles.accessLine} data-warn={ends.tone === "warn"} title={[ends.text, ends.left].filter(Boolean).join(" · ")}>
      <ClockIcon size={12} />
      {ends.text}
      {ends.left && <span className={styles.accessLeft}>· {ends.left}</span>}
    </p>
  );
}

export function HeroReading({ text, state, siteText }: { text?: string; state?: string; siteText?: string }) {
  const { t } = useTranslation();
  const [first, second] = splitReading(text ?? "");
  const look = shownLook(state);
  return (
    <div>
      <p className={styles.heroAnswer} data-live={state === "live"}>
        {first || "—"}
        {second && <span className={styles.heroTime}> {second}</span>}
        {text && siteText && <span className={styles.siteTip}>{t("spaces.atSite", { text: siteText })}</span>}
      </p>
      {look && <p className={styles.heroState}>{t(`spaces.state.${look}`)}</p>}
    </div>
  );
}

function drawable(trend: Trend | undefined): boolean {
  return (trend?.series ?? []).some((s) =>
    (s.points ?? []).some((p) => Number.isFinite(p.t) && typeof p.v === "number" && Number.isFinite(p.v)),
  );
}

function Hero({ headline, space, dashboard, trends }: { headline: Headline; space: Space; dashboard: Dashboard | null; trends: ReadonlyMap<string, Trend> }) {
  const panel = heroPanel(space, dashboard);
  const [firstTitle, secondTitle] = splitReading(panel?.title ?? "");
  const trend = panel ? trends.get(panel.id) : undefined;
  const reading = panel?.reading ?? null;
  const chart = panel && reading && drawable(trend);
  const sameTitle = (title?: string) => (title ?? "").trim().toLowerCase() === firstTitle.trim().toLowerCase();
  const lead = panel && reading && !(panel.stats ?? []).some((s) => sameTitle(s.title));
  return (
    <section className={styles.hero} aria-label={headline.label}>
      <div className={styles.heroGlass}>
        <Instrument level={headline.glass?.level ?? 0} lit={headline.glass?.lit ?? 0} flange quiet={headline.state !== "live"} />
      </div>
      <div className={styles.heroWords}>
        <p className={ui.caps}>{headline.label}</p>
        <HeroReading text={headline.text} state={headline.state} siteText={panel?.reading?.siteText} />
        {(panel?.detail || headline.detail) && <p className={styles.heroDetail}>{panel?.detail || headline.detail}</p>}
        {panel?.note && <p className={styles.heroNote}>{panel.note}</p>}
      </div>
      {chart && panel && trend && (
        <div className={styles.heroChart}>
          {secondTitle && <p className={ui.caps}>{secondTitle}</p>}
          <RunwayChart
            trend={trend}
            runway={panel.runway ?? null}
            timeZone={dashboard?.timezone ?? ""}
            nowText={[reading?.text, panel.unit].filter(Boolean).join(" ")}
            emptyText={panel.untilText ?? ""}
          />
        </div>
      )}
      {panel && reading && (
        <dl className={styles.heroFigures} data-beside={chart ? true : undefined}>
          {lead && (
            <div>
              <dt className={ui.caps}>{chart && secondTitle ? firstTitle : panel.title}</dt>
              <dd>
                <ReadingView reading={reading} unit={panel.unit} />
              </dd>
            </div>
          )}
          {(panel.stats ?? []).map((stat, i) => (
            <div key={i}>
              <dt className={ui.caps}>{stat.title}</dt>
              <dd>{stat.reading && <ReadingView reading={stat.reading} unit={stat.unit} />}</dd>
            </div>
          ))}
        </dl>
      )}
    </section>
  );
}

interface TabsProps {
  space: Space;
  shown: string | null;
  onDashboard: (id: string) => void;
  // The ids of each dashboard's tab, by its place in the list (a portal's
  // dashboard id may hold any character), and of the panel they show.
  ids: TabIds;
}

interface TabIds {
  tab: (index: number) => string;
  panel: string;
}

function useTabIds(): TabIds {
  const id = useId();
  return { tab: (index) => `${id}tab${index}`, panel: `${id}panel` };
}

// The dashboards as tabs: the shown one is selected and the only one Tab
// reaches; the arrow keys move among them.
function Tabs({ space, shown, onDashboard, ids }: TabsProps) {
  const { t } = useTranslation();
  const list = space.dashboards ?? [];
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const keyDown = (event: KeyboardEvent, index: number) => {
    const step = event.key === "ArrowRight" ? 1 : event.key === "ArrowLeft" ? -1 : 0;
    if (step === 0) return;
    event.preventDefault();
    const next = (index + step + list.length) % list.length;
    onDashboard(list[next].id);
    refs.current[next]?.focus();
  };
  return (
    <div className={styles.tabs} role="tablist" aria-label={t("spaces.page.dashboards")}>
      {list.map((d, i) => (
        <button
          key={d.id}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="tab"
          id={ids.tab(i)}
          className={styles.tab}
          aria-selected={d.id === shown}
          aria-controls={ids.panel}
          tabIndex={d.id === shown ? 0 : -1}
          onClick={() => onDashboard(d.id)}
          onKeyDown={(e) => keyDown(e, i)}
        >
          {d.title}
        </button>
      ))}
    </div>
  );
}

export interface OfflineNoteProps {
  name: string;
  organisation: string;
  state: GroupState;
  offline: OfflineDescription;
}

export function OfflineNote({ name, organisation, state, offline }: OfflineNoteProps) {
  const { t, i18n } = useTranslation();
  const connecting = state === "connecting";
  const heading = t(
    connecting ? "status.connecting" : state === "signedOut" ? "spaces.host.signedOut" : "menuBar.disconnected",
  );
  const stateRef = useWordFit<HTMLHeadingElement>(heading);
  const text = offline.serviceUnavailable
    ? t("detail.serviceUnavailable")
    : connecting
      ? t("spaces.offline.opensWhenUp", { name })
      : offline.active
        ? t("spaces.offline.opensWhenConnected", { name, organisation })
        : t("spaces.offline.reachedOver", { name, organisation });
  // Nothing to offer without the service, or for another profile while the
  // organisation locks the profiles.
  const stuck = offline.serviceUnavailable || (!connecting && !offline.active && offline.locked);
  let action: ReactNode = null;
  if (!stuck && connecting)
    action = (
      <button type="button" className={ui.secondary} onClick={offline.onCancel}>
        {t("spaces.offline.stop")}
      </button>
    );
  else if (!stuck)
    action = (
      <button type="button" className={ui.primary} onClick={offline.onConnect}>
        {offline.active
          ? t(state === "signedOut" ? "spaces.offline.signIn" : "spaces.offline.connect", { organisation })
          : t("spaces.offline.switch", { organisation })}
      </button>
    );
  const lastOpened = offline.lastOpenedAt ? Date.parse(offline.lastOpenedAt) : NaN;
  return (
    <div className={styles.offline}>
      <div aria-hidden="true">
        <Instrument level={connecting ? 30 : 0} flange quiet />
      </div>
      <div className={styles.offlineWords} role="status" aria-live="polite">
        <h2 ref={stateRef} className={styles.offlineState}>
          <WholeWords text={heading} />
        </h2>
        {offline.server && <p className={styles.server}>{offline.server}</p>}
        <p>{text}</p>
        {connecting && offline.progress && <p>{t(`detail.${offline.progress}`)}</p>}
        {!offline.active && !connecting && offline.other && !offline.serviceUnavailable && (
          <p className={styles.callout}>
            <SwapIcon />
            {t("spaces.offline.disconnectsFirst", { other: offline.other })}
          </p>
        )}
        {!offline.active && offline.locked && <p>{t("problem.locked")}</p>}
        {offline.problem && (
          <p className={ui.problem} role="alert">
            {t(`problem.${offline.problem}`)}
          </p>
        )}
      </div>
      {action && <div className={ui.buttons}>{action}</div>}
      <p className={styles.quietLine}>
        {Number.isFinite(lastOpened)
          ? t("spaces.offline.lastOpen", { day: dayText(lastOpened, i18n.language), time: clockText(lastOpened, i18n.language) })
          : t("spaces.offline.notOpenedYet")}
      </p>
    </div>
  );
}

// Widgets live where the desktop has them: macOS's own, and on Linux the
// widget program beside the window.
function widgetsHere(): boolean {
  const platform = platformOf();
  return platform === "darwin" || platform === "linux";
}

export interface SpacePageProps {
  name: string;
  organisation: string;
  state: GroupState;
  body: PageBody;
  space: Space | null;
  dashboard: Dashboard | null;
  // The dashboard asked for, marked among the tabs while it opens.
  chosen?: string | null;
  trends: ReadonlyMap<string, Trend>;
  now: number;
  updatedSeconds: number | null;
  behind: boolean;
  offline: OfflineDescription;
  signIn: SignInProps | null;
  onBack: () => void;
  onDashboard: (id: string) => void;
  onOpenWeb: (path?: string) => void;
  onRemove: () => void;
  onRetry: () => void;
  checking: boolean;
  triedAt: number | null;
  onUnits: () => void;
  demo: boolean;
}

export function SpacePage(props: SpacePageProps) {
  const { name, organisation, state, body, space, dashboard, trends, now, offline, onOpenWeb, onRetry, checking } = props;
  const { t, i18n } = useTranslation();
  const { confirming, control, cancelButton, ask, cancel } = useRemoveConfirmation();
  const [widget, setWidget] = useState(false);
  const shownBody = body.kind === "panels" || body.kind === "empty";
  const panels = body.kind === "panels" && dashboard !== null;
  const units = body.kind === "panels" ? dashboard?.units || space?.units : undefined;
  const unitsShown = units === "metric" || units === "us" || units === "custom";
  const signInEnd = space?.signIn?.endsAt;
  const accessEnds = space?.accessEnds;
  const site = shownLook(dashboard?.site);
  const age = props.updatedSeconds !== null ? ageForm(props.updatedSeconds, t) : null;
  const hero = shownBody && space?.headline ? space.headline : null;
  const skip = heroPanel(space, dashboard)?.id ?? null;
  const again = <CheckAgainButton checking={checking} onRetry={onRetry} />;
  const tabIds = useTabIds();
  const tabbed = (shownBody || body.kind === "opening") && (space?.dashboards ?? []).length > 1;
  const shownTab = space ? (dashboard?.id ?? pickDashboard(space, props.chosen)) : null;
  const shownIndex = (space?.dashboards ?? []).findIndex((d) => d.id === shownTab);
  const accessEndedNote = (ended: { message?: string } | null) => (
    <SpaceNote
      title={t("spaces.note.accessEndedTitle")}
      body={ended?.message || t("spaces.note.accessEnded", { name, organisation })}
      actions={again}
    />
  );

  let main: ReactNode = null;
  switch (body.kind) {
    case "panels":
      main = dashboard && (
        <DashboardView dashboard={dashboard} skip={skip} trends={trends} now={now} onOpenWeb={() => onOpenWeb(dashboard.webPath)} />
      );
      break;
    case "empty":
      main = <SpaceNote body={t("spaces.note.empty")} />;
      break;
    case "opening":
      main = <SpaceNote body={t("spaces.note.opening", { name })} busy />;
      break;
    case "offline":
      main = <OfflineNote name={name} organisation={organisation} state={state} offline={offline} />;
      break;
    case "signIn":
      main =
        props.signIn?.state.ended ? (
          accessEndedNote(props.signIn.state.ended)
        ) : props.signIn ? (
          <div className={styles.note}>
            <SpaceSignIn
              name={name}
              organisation={organisation}
              state={props.signIn.state}
              suggestedEmail={props.signIn.suggestedEmail}
              now={now}
              onEmail={props.signIn.onEmail}
              onCode={props.signIn.onCode}
              onRestart={props.signIn.onRestart}
              onOpenWeb={() => onOpenWeb()}
            />
          </div>
        ) : null;
      break;
    case "accessEnded":
      main = accessEndedNote(body.ended);
      break;
    case "terms":
      main = (
        <SpaceNote
          title={t("spaces.note.termsTitle")}
          body={t("spaces.note.terms", { name })}
          actions={
            <>
              <button
                type="button"
                className={`${ui.primary} ${styles.iconAfter}`}
                onClick={() => onOpenWeb(body.termsPath || undefined)}
              >
                {t("spaces.note.termsOpen")}
                <ExternalIcon />
              </button>
              {again}
            </>
          }
        />
      );
      break;
    case "notShared":
      main = (
        <SpaceNote
          body={t(`spaces.note.notShared.${body.subject}`)}
          actions={
            body.subject !== "dashboard" &&
            !props.demo && (
              <button type="button" className={ui.secondary} onClick={props.onRemove}>
                {t("spaces.page.remove")}
              </button>
            )
          }
        />
      );
      break;
    case "update":
      main = (
        <SpaceNote
          body={t("spaces.note.update")}
          actions={
            <button type="button" className={`${ui.secondary} ${styles.iconAfter}`} onClick={() => onOpenWeb()}>
              {t("spaces.page.openWeb")}
              <ExternalIcon />
            </button>
          }
        />
      );
      break;
    case "demoRefused":
      main = <SpaceNote body={t("spaces.note.demoRefused")} busy={checking} actions={again} />;
      break;
    case "unreachable":
      main = (
        <SpaceNote
          body={t("spaces.note.unreachable")}
          line={props.triedAt !== null ? t("spaces.note.lastTried", { time: timeText(props.triedAt, i18n.language) }) : undefined}
          busy={checking}
          actions={again}
        />
      );
      break;
  }

  const liveLine = panels && (
    <p className={styles.live} data-live={!props.behind && !site}>
      <span className={styles.liveMark} aria-hidden="true" />
      {props.behind ? t("spaces.card.unreachable") : site ? t(`spaces.state.${site}`) : t("spaces.page.live")}
      {age && ` · ${t("spaces.page.updated", { age })}`}
    </p>
  );
  const status = shownBody && (liveLine || unitsShown || signInEnd || accessEnds) && (
    <div className={styles.status}>
      {liveLine}
      {unitsShown && (
        <p className={styles.unitsLine}>
          {t(`spaces.page.units.${units}`)}
          {" · "}
          <button type="button" className={styles.unitsLink} onClick={props.onUnits}>
            {t("spaces.page.changeUnits")}
          </button>
        </p>
      )}
      {signInEnd && <SessionLine name={name} endsAt={signInEnd} lengthSeconds={space?.signIn?.lengthSeconds} now={now} />}
      {accessEnds && <AccessLine ends={accessEnds} />}
    </div>
  );

  return (
    <div className={styles.column}>
      <div className={styles.bar}>
        <button type="button" className={styles.back} onClick={props.onBack}>
          <ChevronLeftIcon />
          {t("spaces.page.back")}
        </button>
        {confirming ? (
          <div className={styles.barActions} role="alert">
            <span className={styles.confirm}>{t("spaces.card.removeConfirm", { name })}</span>
            <button type="button" className={ui.quiet} onClick={props.onRemove}>
              {t("spaces.card.removeYes")}
            </button>
            <button ref={cancelButton} type="button" className={ui.quiet} onClick={cancel}>
              {t("spaces.card.removeCancel")}
            </button>
          </div>
        ) : (
          <div className={styles.barActions}>
            {!props.demo && (
              <IconButton ref={control} label={t("spaces.page.remove")} onClick={ask}>
                <TrashIcon />
              </IconButton>
            )}
            {shownBody && space?.widget?.allowed && widgetsHere() && (
              <button type="button" className={ui.quiet} onClick={() => setWidget(true)}>
                {t("spaces.widget.add")}
              </button>
            )}
            <button type="button" className={`${ui.quiet} ${styles.iconAfter}`} onClick={() => onOpenWeb(dashboard?.webPath)}>
              {t("spaces.page.openWeb")}
              <ExternalIcon />
            </button>
          </div>
        )}
      </div>
      <header className={styles.header}>
        <div className={styles.names}>
          <p className={ui.caps}>{organisation}</p>
          <h1 className={styles.spaceName}>{name}</h1>
        </div>
        {status}
      </header>
      {hero && space && <Hero headline={hero} space={space} dashboard={dashboard} trends={trends} />}
      {/* Kept while a chosen dashboard opens, so that the focus stays on its tab. */}
      {tabbed && space ? (
        <>
          <Tabs space={space} shown={shownTab} onDashboard={props.onDashboard} ids={tabIds} />
          <div id={tabIds.panel} role="tabpanel" aria-labelledby={shownIndex >= 0 ? tabIds.tab(shownIndex) : undefined}>
            {main}
          </div>
        </>
      ) : (
        main
      )}
      {widget && <WidgetDialog name={name} organisation={organisation} onClose={() => setWidget(false)} />}
    </div>
  );
}

export interface OpenSpacePageProps {
  api: Api;
  target: SpaceRef;
  email: string;
  initialDashboard: string | null;
  onDashboard: (id: string) => void;
  name: string;
  organisation: string;
  state: GroupState;
  offline: OfflineDescription;
  onBack: () => void;
  onOpenWeb: (path?: string) => void;
  onRemove: () => void;
  demo: boolean;
  openedBefore: boolean;
  onUnits: () => void;
  clock?: () => number;
}

const realClock = () => Date.now();

export function OpenSpacePage(props: OpenSpacePageProps) {
  const { api, target } = props;
  const unitsKey = useUnitsKey();
  const reader = useSpaceReader(api, target, props.initialDashboard, unitsKey);
  const trends = useTrendReader(api, target, reader.dashboard, unitsKey);
  const { signIn, sendEmail, sendCode, restart } = useSpaceSignIn(api, target, reader.reload);
  const now = useClock(props.clock ?? realClock, 1000);
  const space = reader.space;
  const body = pageBody({
    state: props.state,
    spaceAnswer: reader.spaceAnswer,
    hasSpace: space !== null,
    dashboards: (space?.dashboards ?? []).length,
    dashboardAnswer: reader.dashboardAnswer,
    hasDashboard: reader.dashboard !== null,
    connectedForMs: now - reader.connectedAt,
    openedBefore: props.openedBefore,
  });
  return (
    <SpacePage
      name={space?.name || props.name}
      organisation={space?.organisation || props.organisation}
      state={props.state}
      body={body}
      space={space}
      dashboard={reader.dashboard}
      chosen={reader.chosen}
      trends={trends}
      now={now}
      updatedSeconds={reader.readAt !== null ? (now - reader.readAt) / 1000 : null}
      behind={reader.behind}
      offline={props.offline}
      signIn={{ state: signIn, suggestedEmail: props.email, onEmail: sendEmail, onCode: sendCode, onRestart: restart }}
      onBack={props.onBack}
      onDashboard={(id) => {
        reader.choose(id);
        props.onDashboard(id);
      }}
      onOpenWeb={props.onOpenWeb}
      onRemove={props.onRemove}
      onRetry={reader.reload}
      checking={reader.checking}
      triedAt={reader.triedAt}
      onUnits={props.onUnits}
      demo={props.demo}
    />
  );
}

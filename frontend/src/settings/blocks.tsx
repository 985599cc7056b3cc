import { useId, type FormEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { CheckIcon, ChevronLeftIcon, ChevronRightIcon, ExternalIcon } from "../ui/icons";
import s from "./settings.module.css";
import ui from "../ui/controls.module.css";

// The blocks every settings page is made of.

interface SettingsPageProps {
  title: string;
  onBack: () => void;
  backLabel?: string;
  dock?: ReactNode;
  children?: ReactNode;
}

export function SettingsPage({ title, onBack, backLabel, dock, children }: SettingsPageProps) {
  const { t } = useTranslation();
  return (
    <div className={s.screen}>
      <div className={s.column}>
        <button type="button" className={s.back} onClick={onBack}>
          <ChevronLeftIcon />
          <span>{backLabel ?? t("settings.back")}</span>
        </button>
        <h1 className={s.pageTitle}>{title}</h1>
        {children}
      </div>
      {dock && (
        <div className={s.dock}>
          <div className={s.dockInner}>{dock}</div>
        </div>
      )}
    </div>
  );
}

export function SettingsGroup({ heading, children }: { heading: string; children: ReactNode }) {
  const id = useId();
  return (
    <section className={s.group} aria-labelledby={id}>
      <h2 id={id} className={s.heading}>
        {heading}
      </h2>
      <div className={s.card}>{children}</div>
    </section>
  );
}

interface RowWordsProps {
  title: ReactNode;
  sub?: ReactNode;
  mono?: boolean;
  lang?: string;
  // The ids of the lines, for a row's control to be named by them.
  ids?: RowIds;
}

export function RowWords({ title, sub, mono, lang, ids }: RowWordsProps) {
  return (
    <span className={s.words}>
      <span id={ids?.title} className={s.title} lang={lang}>
        {title}
      </span>
      {/* A space between the lines, so that read as text they stay two words. */}
      {given(sub) && " "}
      {given(sub) && (
        <span id={ids?.sub} className={mono ? `${s.sub} ${s.mono}` : s.sub}>
          {sub}
        </span>
      )}
    </span>
  );
}

const given = (node: ReactNode) => node !== undefined && node !== null && node !== "";

interface RowIds {
  title: string;
  sub: string;
  value: string;
}

// A row's control takes its name from the row's words by reference, which
// joins them with spaces. Named by its content, it ran the lines together for
// a screen reader ("Profilesdefault"): WebKit joins the text of a row's boxes
// without a space, however they are laid out.
function useRowIds(): RowIds {
  const id = useId();
  return { title: `${id}t`, sub: `${id}s`, value: `${id}v` };
}

// A button row is named by every line it shows, in their order, so that its
// name holds what can be read on it: voice control goes by the words shown.
// A switch or a choice, which holds no words of its own, is named by the
// title and described by the sub.
function buttonNaming(ids: RowIds, sub: ReactNode, value: ReactNode) {
  const lines = [ids.title, given(sub) && ids.sub, given(value) && ids.value].filter(Boolean);
  return { "aria-labelledby": lines.join(" ") };
}

function inputNaming(ids: RowIds, sub: ReactNode) {
  return { "aria-labelledby": ids.title, "aria-describedby": given(sub) ? ids.sub : undefined };
}

interface LinkRowProps {
  title: string;
  sub?: ReactNode;
  mono?: boolean;
  value?: ReactNode;
  external?: boolean;
  disabled?: boolean;
  onClick: () => void;
}

export function LinkRow({ title, sub, mono, value, external, disabled, onClick }: LinkRowProps) {
  const Icon = external ? ExternalIcon : ChevronRightIcon;
  const ids = useRowIds();
  return (
    <button type="button" className={s.row} disabled={disabled} onClick={onClick} {...buttonNaming(ids, sub, value)}>
      <RowWords title={title} sub={sub} mono={mono} ids={ids} />
      {/* As between the lines: read as text, the words and the value stay apart. */}{" "}
      <span className={s.end}>
        {value !== undefined && value !== null && (
          <span id={ids.value} className={s.value}>
            {value}
          </span>
        )}
        {!disabled && <Icon />}
      </span>
    </button>
  );
}

interface ValueRowProps {
  title: ReactNode;
  sub?: ReactNode;
  mono?: boolean;
  children?: ReactNode;
}

// A row that is not a button itself: words at the start, its own controls or
// value at the end.
export function ValueRow({ title, sub, mono, children }: ValueRowProps) {
  return (
    <div className={`${s.row} ${s.still}`}>
      <RowWords title={title} sub={sub} mono={mono} />
      {children !== undefined && <span className={s.end}>{children}</span>}
    </div>
  );
}

interface ToggleRowProps {
  title: string;
  sub?: string;
  on: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}

export function ToggleRow({ title, sub, on, disabled, onChange }: ToggleRowProps) {
  const { t } = useTranslation();
  const ids = useRowIds();
  return (
    <label className={`${s.row} ${s.toggle}`} data-disabled={disabled || undefined}>
      <RowWords title={title} sub={sub} ids={ids} />
      <span className={s.end}>
        <span className={s.value} aria-hidden="true">
          {t(on ? "settings.on" : "settings.off")}
        </span>
        <input
          type="checkbox"
          role="switch"
          className={s.switch}
          checked={on}
          disabled={disabled}
          onChange={(e) => onChange(e.target.checked)}
          {...inputNaming(ids, sub)}
        />
      </span>
    </label>
  );
}

export interface RadioOption {
  value: string;
  title: ReactNode;
  sub?: ReactNode;
  lang?: string;
}

interface RadioRowsProps {
  name: string;
  options: RadioOption[];
  chosen: string;
  disabled?: boolean;
  onChoose: (value: string) => void;
}

export function RadioRows({ name, options, chosen, disabled, onChoose }: RadioRowsProps) {
  return (
    <>
      {options.map((o) => (
        <RadioRow key={o.value} name={name} option={o} chosen={o.value === chosen} disabled={disabled} onChoose={onChoose} />
      ))}
    </>
  );
}

interface RadioRowProps {
  name: string;
  option: RadioOption;
  chosen: boolean;
  disabled?: boolean;
  onChoose: (value: string) => void;
}

function RadioRow({ name, option: o, chosen, disabled, onChoose }: RadioRowProps) {
  const ids = useRowIds();
  return (
    <label className={`${s.row} ${s.radio}`}>
      <input
        type="radio"
        className={ui.hidden}
        name={name}
        value={o.value}
        checked={chosen}
        disabled={disabled}
        onChange={() => onChoose(o.value)}
        {...inputNaming(ids, o.sub)}
      />
      <RowWords title={o.title} sub={o.sub} lang={o.lang} ids={ids} />
      <span className={s.end}>{chosen && <CheckIcon />}</span>
    </label>
  );
}

export function ProblemLine({ problem }: { problem: string }) {
  const { t } = useTranslation();
  if (problem === "" || problem === "cancelled") return null;
  return (
    <p role="alert" className={ui.problem}>
      {t(`problem.${problem}`)}
    </p>
  );
}

export function Intro({ children }: { children: ReactNode }) {
  return <p className={s.intro}>{children}</p>;
}

export function Help({ children }: { children: ReactNode }) {
  return <p className={ui.help}>{children}</p>;
}

export function Chip({ tone, children }: { tone?: "signal"; children: ReactNode }) {
  return <span className={tone === "signal" ? `${s.chip} ${s.signal}` : s.chip}>{children}</span>;
}

interface FormProps {
  onSubmit: () => void;
  children: ReactNode;
}

export function Form({ onSubmit, children }: FormProps) {
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSubmit();
  };
  return (
    <form className={s.form} onSubmit={submit}>
      {children}
    </form>
  );
}

export function Actions({ children }: { children: ReactNode }) {
  return <div className={s.actions}>{children}</div>;
}

interface FieldProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  help?: string;
  mono?: boolean;
  required?: boolean;
  placeholder?: string;
}

export function Field({ label, value, onChange, help, mono, required, placeholder }: FieldProps) {
  const id = useId();
  const helpId = useId();
  return (
    <div className={ui.field}>
      <label className={ui.label} htmlFor={id}>
        {label}
      </label>
      <input
        id={id}
        className={mono ? `${ui.input} ${ui.mono}` : ui.input}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        placeholder={placeholder}
        required={required}
        autoComplete="off"
        autoCapitalize="off"
        autoCorrect="off"
        spellCheck={false}
        aria-describedby={help ? helpId : undefined}
      />
      {help && (
        <p id={helpId} className={ui.help}>
          {help}
        </p>
      )}
    </div>
  );
}

// The example host of the server fields, the one the first-run help names.
export const serverPlaceholder = "tarnbrook.example.com";

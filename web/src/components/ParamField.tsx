// One control of a workflow's form, by the parameter's type: a text box
// (multi-line for prompts), a number field with the parameter's limits and
// step, a seed field with a dice for a random one and a lock that keeps it
// (unlocked, the field stands empty: every run draws its own), a drop-down
// list of its options, or a check box. A refusal of the field is shown
// under it.
import "./components.css";
import { Refusal } from "./action";
import { t } from "../i18n";
import { paramName } from "../i18n/params";
import type { Value } from "../stores/generate/formModel";
import type { Param, Scalar } from "../stores/generate/workflowSchema";

interface Props {
  param: Param;
  value: Value;
  error?: string | undefined;
  onChange: (value: Value) => void;
  onRandom?: () => void;
  /** A seed that can be kept for every run: whether it is, and the lock. */
  lock?: { locked: boolean; onLock: (on: boolean) => void };
}

const optionText = (o: Scalar) => (o === null ? "" : String(o));

// A padlock, shut or open (drawn: the page loads no icon font).
function Padlock({ locked }: { locked: boolean }) {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.6">
      <rect x="3" y="7" width="10" height="7" rx="1.5" />
      <path d={locked ? "M5 7V5a3 3 0 0 1 6 0v2" : "M5 7V5a3 3 0 0 1 5.8-1"} />
    </svg>
  );
}

// A number as typed; an empty or unfinished field keeps its text, which
// the form then refuses as not a number.
function numberOf(text: string): Value {
  const n = Number(text);
  return text.trim() !== "" && Number.isFinite(n) ? n : text;
}

export function ParamField({ param: p, value, error, onChange, onRandom, lock }: Props) {
  const id = `param-${p.key}`;
  const errorId = `${id}-error`;
  const common = { id, "aria-invalid": error ? true : undefined, "aria-describedby": error ? errorId : undefined };
  let control;
  switch (p.type) {
    case "bool":
      control = <input {...common} type="checkbox" checked={value === true} onChange={(e) => onChange(e.currentTarget.checked)} />;
      break;
    case "select":
      control = (
        <select {...common} value={optionText(value)} onChange={(e) => onChange(p.options?.[e.currentTarget.selectedIndex] ?? null)}>
          {(p.options ?? []).map((o, i) => (
            <option key={i} value={optionText(o)}>
              {optionText(o) || "—"}
            </option>
          ))}
        </select>
      );
      break;
    case "int":
    case "seed":
    case "float":
      control = (
        <input
          {...common}
          type="number"
          inputMode={p.type === "float" ? "decimal" : "numeric"}
          min={p.min ?? undefined}
          max={p.max ?? undefined}
          step={p.step ?? (p.type === "float" ? "any" : 1)}
          placeholder={lock && !lock.locked ? t("generate.seed_random") : undefined}
          value={lock && !lock.locked ? "" : typeof value === "number" || typeof value === "string" ? value : ""}
          onInput={(e) => onChange(numberOf(e.currentTarget.value))}
        />
      );
      break;
    default:
      control = p.multiline ? (
        <textarea
          {...common}
          rows={p.group === "prompt" ? 4 : 2}
          value={typeof value === "string" ? value : ""}
          onInput={(e) => onChange(e.currentTarget.value)}
        />
      ) : (
        <input {...common} type="text" value={typeof value === "string" ? value : ""} onInput={(e) => onChange(e.currentTarget.value)} />
      );
  }
  return (
    <div class={`field field-${p.type}`} data-missing={p.missing || undefined}>
      <label for={id}>{paramName(p.key, p.label)}</label>
      <div class="field-control">
        {control}
        {p.type === "seed" && onRandom && (
          <button type="button" class="icon" aria-label={t("generate.random_seed")} title={t("generate.random_seed")} onClick={onRandom}>
            <span aria-hidden="true">⚄</span>
          </button>
        )}
        {lock && (
          <button
            type="button"
            class="icon"
            aria-pressed={lock.locked}
            aria-label={t("generate.keep_seed")}
            title={t("generate.keep_seed")}
            onClick={() => lock.onLock(!lock.locked)}
          >
            <Padlock locked={lock.locked} />
          </button>
        )}
      </div>
      <Refusal detail={error} id={errorId} />
    </div>
  );
}

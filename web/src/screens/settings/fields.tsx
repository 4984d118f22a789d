// The settings' controls, one per kind of field: a switch, a choice from a
// value set, a text, a list (rows added and removed) and a write-only token.
// Each has its label from the field's name, an optional hint, and its
// refusal under it, tied to the control by aria-describedby.
import type { ComponentChildren } from "preact";
import { useRef } from "preact/hooks";
import { Refusal } from "../../components/action";
import { t, type TextKey } from "../../i18n";
import type { Field, Token } from "../../stores/settings/settings";

/** Every field of the settings patch has its label: a field the server
 * adds fails to compile until it has one here (and its control). */
export const LABELS = {
  lang: "settings.lang",
  update_channel: "settings.update_channel",
  comfy_url: "settings.comfy_url",
  comfy_managed: "settings.comfy_managed",
  comfy_install_dir: "settings.comfy_install_dir",
  comfy_extra_args: "settings.comfy_extra_args",
  gpu_profile: "settings.gpu_profile",
  server_mode: "settings.server_mode",
  use_comfy_workflows: "settings.use_comfy_workflows",
  workflow_dirs: "settings.workflow_dirs",
  sd15_negative_embeddings: "settings.sd15_negative_embeddings",
  sd15_positive_embeddings: "settings.sd15_positive_embeddings",
  hf_token: "settings.hf_token",
  civitai_token: "settings.civitai_token",
  openrouter_token: "settings.openrouter_token",
} as const satisfies Record<Field, TextKey>;

interface Common {
  name: Field;
  error?: string | undefined;
  hint?: string | undefined;
}

const idOf = (name: Field) => `settings-${name}`;

// The ids the control is described by: its hint and its refusal.
function describedBy({ name, error, hint }: Common): string | undefined {
  const ids = [hint ? `${idOf(name)}-hint` : "", error ? `${idOf(name)}-error` : ""].filter(Boolean);
  return ids.length > 0 ? ids.join(" ") : undefined;
}

function controlProps(c: Common) {
  return { id: idOf(c.name), "aria-invalid": c.error ? true : undefined, "aria-describedby": describedBy(c) };
}

function Frame({ name, error, hint, kind, labelFor = true, children }: Common & { kind: string; labelFor?: boolean; children: ComponentChildren }) {
  return (
    <div class={`field settings-field settings-${kind}`} data-field={name}>
      {labelFor ? (
        <label for={idOf(name)}>{t(LABELS[name])}</label>
      ) : (
        <span class="settings-label" id={`${idOf(name)}-label`}>
          {t(LABELS[name])}
        </span>
      )}
      {children}
      {hint && (
        <p class="settings-hint" id={`${idOf(name)}-hint`}>
          {hint}
        </p>
      )}
      <Refusal detail={error} id={`${idOf(name)}-error`} />
    </div>
  );
}

export function SwitchField(props: Common & { checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <Frame {...props} kind="switch">
      <input {...controlProps(props)} type="checkbox" role="switch" checked={props.checked} onChange={(e) => props.onChange(e.currentTarget.checked)} />
    </Frame>
  );
}

export function ChoiceField(props: Common & { value: string; options: readonly { value: string; label: string }[]; onChange: (value: string) => void }) {
  return (
    <Frame {...props} kind="choice">
      <select {...controlProps(props)} value={props.value} onChange={(e) => props.onChange(e.currentTarget.value)}>
        {props.options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </Frame>
  );
}

export function TextField(props: Common & { value: string; inputMode?: "url" | "text"; onInput: (value: string) => void }) {
  return (
    <Frame {...props} kind="text">
      <input
        {...controlProps(props)}
        type="text"
        inputMode={props.inputMode ?? "text"}
        spellcheck={false}
        autocomplete="off"
        value={props.value}
        onInput={(e) => props.onInput(e.currentTarget.value)}
      />
    </Frame>
  );
}

/** A list of texts (folders, names): a row each, removed by its button,
 * and a button that adds an empty row and puts the cursor in it. */
export function ListField(props: Common & { values: readonly string[]; addLabel: string; onChange: (values: string[]) => void }) {
  const list = useRef<HTMLUListElement>(null);
  const label = t(LABELS[props.name]);
  const set = (i: number, value: string) => props.onChange(props.values.map((v, j) => (j === i ? value : v)));
  return (
    <Frame {...props} kind="list" labelFor={false}>
      <ul class="settings-rows" ref={list} aria-labelledby={`${idOf(props.name)}-label`} aria-describedby={describedBy(props)}>
        {props.values.map((v, i) => (
          <li key={i}>
            <input
              type="text"
              spellcheck={false}
              autocomplete="off"
              aria-label={t("settings.row", { list: label, n: i + 1 })}
              aria-invalid={props.error ? true : undefined}
              value={v}
              onInput={(e) => set(i, e.currentTarget.value)}
            />
            <button
              type="button"
              aria-label={t("settings.remove_row", { list: label, n: i + 1 })}
              onClick={() => props.onChange(props.values.filter((_, j) => j !== i))}
            >
              {t("settings.remove")}
            </button>
          </li>
        ))}
      </ul>
      <button
        type="button"
        class="settings-add"
        onClick={() => {
          props.onChange([...props.values, ""]);
          requestAnimationFrame(() => list.current?.querySelector<HTMLInputElement>("li:last-child input")?.focus());
        }}
      >
        {props.addLabel}
      </button>
    </Frame>
  );
}

/** A token the page never shows: whether the server has one, a field to
 * type a new one (saved with the form), and removal of the saved one. */
export function TokenField(props: Common & { name: Token; isSet: boolean; typed: string; onInput: (value: string) => void; onClear: () => void }) {
  const label = t(LABELS[props.name]);
  return (
    <Frame {...props} kind="token">
      <div class="field-control">
        <input
          {...controlProps(props)}
          aria-describedby={[`${idOf(props.name)}-state`, describedBy(props)].filter(Boolean).join(" ")}
          type="password"
          autocomplete="new-password"
          spellcheck={false}
          placeholder={props.isSet ? t("settings.token_replace") : t("settings.token_new")}
          value={props.typed}
          onInput={(e) => props.onInput(e.currentTarget.value)}
        />
        <span class="settings-token-state" id={`${idOf(props.name)}-state`} data-set={props.isSet || undefined}>
          {props.isSet ? t("settings.token_set") : t("settings.token_unset")}
        </span>
        {props.isSet && (
          <button type="button" aria-label={t("settings.token_clear_of", { name: label })} onClick={props.onClear}>
            {t("settings.token_clear")}
          </button>
        )}
      </div>
    </Frame>
  );
}

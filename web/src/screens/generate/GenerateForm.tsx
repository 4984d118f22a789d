// The opened workflow's form: its parameters grouped as the schema orders
// them (the seed new for every run unless it is kept), its image slots,
// LoRAs, switchable steps and the count, and the generate button
// (Ctrl+Enter from anywhere in the form). What it makes is shown beside it
// (Results on the generate screen). Beside the canvas the canvas fills its
// image slot, the canvas panel sends the form and shows its results, and
// the workflow, the prompt, the strength (denoise), the count and the send
// stand in a head that stays in view while the rest scrolls.
import type { ComponentChild } from "preact";
import { Refusal } from "../../components/action";
import { ImageSlot } from "../../components/ImageSlot";
import { ParamField } from "../../components/ParamField";
import { t, type TextKey } from "../../i18n";
import type { Param } from "../../stores/generate/workflowSchema";
import { canvasSizes, form, lockSeed, opened, setCount, setSeed, setSize, setValue } from "../../stores/generate/form";
import { MAX_COUNT, randomSeed, SEED, type Value } from "../../stores/generate/formModel";
import { refusals } from "../../stores/generate/formRefusals";
import { pictures } from "../../stores/generate/pictures";
import { canvasSlot, sending, submit } from "../../stores/generate/submit";
import { ControlUnits } from "./ControlUnits";
import { EditMode } from "./EditMode";
import { Loras, Toggles } from "./Extras";
import { KreaPanel } from "./KreaPanel";
import { Missing } from "./Missing";
import { PromptTools } from "./PromptTools";

const GROUPS: Record<string, TextKey> = {
  prompt: "generate.group_prompt",
  sampling: "generate.group_sampling",
  size: "generate.group_size",
  model: "generate.group_model",
  workflow: "generate.group_workflow",
};

// What the head beside the canvas holds of the parameters.
const HEAD = new Set(["prompt", "denoise"]);

// The parameters by group, groups in the order the schema first names them.
function grouped(params: Param[]): [string, Param[]][] {
  const out = new Map<string, Param[]>();
  for (const p of params) out.set(p.group, [...(out.get(p.group) ?? []), p]);
  return [...out];
}

/** `canvas`: the form stands beside the canvas, `send` sends it and
 * `head` (the workflow's choice) leads its head. */
export function GenerateForm({ canvas }: { canvas?: { send: () => Promise<unknown>; head: ComponentChild } }) {
  const o = opened.value;
  const f = form.value;
  if (!o || !f) return null;
  const r = refusals.value;
  const builtin = o.detail.source === "builtin";
  const fromCanvas = canvas ? canvasSlot(o.schema.images.map((s) => s.key)) : undefined;

  const send = () => void (canvas ? canvas.send() : submit());
  // The seed field also keeps its seed for every run (its lock).
  const field = (p: Param) => {
    const seed = p.key === SEED;
    const set = seed ? setSeed : (v: Value) => setValue(p.key, v);
    return (
      <ParamField
        key={p.key}
        param={p}
        value={f.values[p.key] ?? null}
        error={r.fields[p.key]}
        onChange={set}
        onRandom={() => set(randomSeed(p))}
        lock={seed ? { locked: f.seedLocked, onLock: (on) => lockSeed(on, () => randomSeed(p)) } : undefined}
      />
    );
  };
  // The prompt's tools stay in its group, also when the prompt is in the head.
  const promptGroup = o.schema.params.find((p) => p.key === "prompt")?.group;
  const inHead = (p: Param) => canvas !== undefined && HEAD.has(p.key);
  // The refusals of a send stand with the send bar, where the person acted,
  // in view however far the form is scrolled.
  const sendBar = (
    <div class="generate-send">
      <div class="generate-send-row">
        <label for="generate-count">{t("generate.count")}</label>
        <input
          id="generate-count"
          type="number"
          min={1}
          max={MAX_COUNT}
          step={1}
          value={f.count}
          aria-invalid={r.fields.count ? true : undefined}
          aria-describedby={r.fields.count ? "generate-count-error" : undefined}
          onInput={(e) => {
            const n = Number(e.currentTarget.value);
            if (Number.isFinite(n) && e.currentTarget.value !== "") setCount(n);
          }}
        />
        <button type="submit" class="primary" disabled={sending.value} aria-keyshortcuts="Control+Enter">
          {sending.value ? t("generate.sending") : t("generate.generate")}
        </button>
        <span class="generate-hint">{t("generate.shortcut")}</span>
      </div>
      <Refusal detail={r.fields.count} id="generate-count-error" />
      <Refusal detail={r.general} />
    </div>
  );

  return (
    <form
      class="generate-form"
      noValidate
      aria-label={o.detail.name}
      onSubmit={(e) => {
        e.preventDefault();
        send();
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
          e.preventDefault();
          send();
        }
      }}
    >
      {canvas && (
        <div class="generate-head">
          {canvas.head}
          {o.schema.params.filter(inHead).map(field)}
          {sendBar}
        </div>
      )}
      <h2>{o.detail.name}</h2>
      <Missing />
      {grouped(o.schema.params.filter((p) => !inHead(p))).map(([group, params]) => (
        <fieldset class={group === "prompt" ? "group" : "group group-grid"} data-group={group} key={group}>
          <legend>{GROUPS[group] ? t(GROUPS[group]) : group}</legend>
          {params.map(field)}
          {group === promptGroup && <PromptTools />}
        </fieldset>
      ))}
      {o.schema.images.length > 0 && (
        <fieldset class="group">
          <legend>{t("generate.images")}</legend>
          {o.schema.images.map((s) =>
            s.key === fromCanvas ? (
              <p key={s.key} class="slot-canvas">
                {t("generate.slot_from_canvas", { label: s.label })}
              </p>
            ) : (
              <ImageSlot
                key={s.key}
                slot={s}
                picture={pictures.value.get(s.key)}
                error={r.fields[s.key]}
                blank={builtin ? { sizes: canvasSizes.value, size: f.size, onSize: setSize } : undefined}
              />
            ),
          )}
          <EditMode />
        </fieldset>
      )}
      <ControlUnits />
      <KreaPanel />
      <Loras />
      <Toggles />
      {!canvas && sendBar}
    </form>
  );
}

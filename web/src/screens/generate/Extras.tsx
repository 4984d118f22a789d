// The parts of the form beside the parameters: the workflow's own LoRA
// loaders (on or off, strength), extra LoRAs from the installed ones, and
// the workflow's switchable steps.
import { t } from "../../i18n";
import { index } from "../../stores/models/modelIndex";
import { form, opened, setExtraLoras, setLora, setToggle } from "../../stores/generate/form";

// A LoRA's strength, named for its LoRA.
function Strength(props: { name: string; value: number; onChange: (strength: number) => void }) {
  return (
    <input
      type="number"
      step={0.05}
      aria-label={t("generate.strength", { name: props.name })}
      value={props.value}
      onInput={(e) => props.onChange(Number(e.currentTarget.value) || 0)}
    />
  );
}

export function Loras() {
  const o = opened.value;
  const f = form.value;
  if (!o || !f) return null;
  const installed = index.value?.loras.map((l) => l.name) ?? [];
  const choices = installed.filter((name) => !f.extra.some((e) => e.name === name));
  if (o.schema.loras.length === 0 && installed.length === 0) return null;
  return (
    <fieldset class="group">
      <legend>{t("generate.loras")}</legend>
      {o.schema.loras.map((l) => {
        const s = f.loras[l.node] ?? { enabled: l.enabled, strength: l.strength };
        return (
          <div class="lora" key={l.node}>
            <label>
              <input type="checkbox" checked={s.enabled} onChange={(e) => setLora(l.node, { ...s, enabled: e.currentTarget.checked })} />
              {l.name}
              {l.missing && <span class="badge">{t("generate.missing_models")}</span>}
            </label>
            <Strength name={l.name} value={s.strength} onChange={(strength) => setLora(l.node, { ...s, strength })} />
          </div>
        );
      })}
      {f.extra.map((l, i) => (
        <div class="lora" key={l.name}>
          <span>{l.name}</span>
          <Strength name={l.name} value={l.strength} onChange={(strength) => setExtraLoras(f.extra.map((x, j) => (j === i ? { ...x, strength } : x)))} />
          <button type="button" onClick={() => setExtraLoras(f.extra.filter((_, j) => j !== i))}>
            {t("generate.remove_lora", { name: l.name })}
          </button>
        </div>
      ))}
      {choices.length > 0 && (
        <select
          aria-label={t("generate.add_lora")}
          value=""
          onChange={(e) => {
            const name = e.currentTarget.value;
            if (name) setExtraLoras([...f.extra, { name, strength: 1 }]);
          }}
        >
          <option value="">{t("generate.add_lora")}</option>
          {choices.map((name) => (
            <option key={name}>{name}</option>
          ))}
        </select>
      )}
    </fieldset>
  );
}

export function Toggles() {
  const o = opened.value;
  const f = form.value;
  if (!o || !f || o.schema.toggles.length === 0) return null;
  return (
    <fieldset class="group">
      <legend>{t("generate.toggles")}</legend>
      {o.schema.toggles.map((tg) => (
        <label class="toggle" key={tg.key}>
          <input type="checkbox" checked={f.toggles[tg.key] ?? tg.default} onChange={(e) => setToggle(tg.key, e.currentTarget.checked)} />
          {tg.label}
        </label>
      ))}
    </fieldset>
  );
}

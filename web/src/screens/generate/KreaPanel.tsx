// The Krea 2 controls of a krea2 preset: creativity, the intensity,
// complexity and movement sliders, random mode, and up to two style
// references with their strength. When a picture was made before the
// engine loaded the Krea 2 node, the restart that loads it is offered here.
import { Refusal, useAction } from "../../components/action";
import { t, type TextKey } from "../../i18n";
import { AXES, CREATIVITY, MAX_STYLE_REFS, styleRefField, type Creativity } from "../../stores/generate/generateExtras";
import { addStyleRef, krea, pendingRestart, removeStyleRef, setKrea, setStyleRefPicture, setStyleRefStrength, styleRefs } from "../../stores/generate/krea";
import { restartEngine } from "../../stores/shared/status";
import { opened } from "../../stores/generate/form";
import { refusals } from "../../stores/generate/formRefusals";
import { PictureChoice } from "./PictureChoice";
import "./tools.css";

const LEVELS: Record<Creativity, TextKey> = {
  raw: "krea.creativity_raw",
  low: "krea.creativity_low",
  medium: "krea.creativity_medium",
  high: "krea.creativity_high",
};
const AXIS_NAMES: Record<(typeof AXES)[number], TextKey> = {
  intensity: "krea.intensity",
  complexity: "krea.complexity",
  movement: "krea.movement",
};

function Restart() {
  const restart = useAction();
  if (!pendingRestart.value) return null;
  return (
    <div class="krea-restart" role="status">
      <p class="warning">{t("krea.pending_restart")}</p>
      <button type="button" disabled={restart.busy} onClick={() => restart.run(restartEngine)}>
        {t("krea.restart")}
      </button>
      <Refusal detail={restart.failed} />
    </div>
  );
}

export function KreaPanel() {
  if (opened.value?.schema.preset?.family !== "krea2") return null;
  const k = krea.value;
  const refs = styleRefs.value;
  return (
    <fieldset class="group krea">
      <legend>{t("krea.title")}</legend>
      <Restart />
      <label>
        {t("krea.creativity")}
        <select
          value={k.creativity}
          onChange={(e) => {
            const level = CREATIVITY.find((c) => c === e.currentTarget.value);
            if (level) setKrea({ creativity: level });
          }}
        >
          {CREATIVITY.map((c) => (
            <option key={c} value={c}>
              {t(LEVELS[c])}
            </option>
          ))}
        </select>
      </label>
      {AXES.map((axis) => (
        <div class="krea-axis" key={axis}>
          <label for={`krea-${axis}`}>{t(AXIS_NAMES[axis])}</label>
          <input
            id={`krea-${axis}`}
            type="range"
            min={-100}
            max={100}
            step={1}
            value={k[axis]}
            disabled={k.random_mode}
            onInput={(e) => setKrea({ [axis]: Number(e.currentTarget.value) })}
          />
          <output for={`krea-${axis}`}>{k[axis]}</output>
        </div>
      ))}
      <label class="toggle">
        <input type="checkbox" checked={k.random_mode} onChange={(e) => setKrea({ random_mode: e.currentTarget.checked })} />
        {t("krea.random_mode")}
      </label>
      <h3>{t("krea.style_refs")}</h3>
      {refs.map((r, i) => {
        const name = t("krea.style_ref", { n: i + 1 });
        const id = `style-ref-${r.key}`;
        return (
          <section class="control-unit" key={r.key} aria-labelledby={id} data-enabled>
            <header class="control-unit-head">
              <h4 id={id}>{name}</h4>
              <button type="button" onClick={() => removeStyleRef(r.key)}>
                {t("controls.remove", { name })}
              </button>
            </header>
            <PictureChoice label={name} picture={r.picture} onPicture={(blob) => setStyleRefPicture(r.key, blob)} />
            <label class="control-amount">
              {t("controls.strength")}
              <input
                type="number"
                min={0}
                max={1}
                step={0.05}
                value={r.strength}
                onInput={(e) => {
                  const v = Number(e.currentTarget.value);
                  if (e.currentTarget.value !== "" && Number.isFinite(v)) setStyleRefStrength(r.key, v);
                }}
              />
            </label>
            <Refusal detail={refusals.value.fields[styleRefField(r)]} />
          </section>
        );
      })}
      {refs.length < MAX_STYLE_REFS ? (
        <button type="button" onClick={addStyleRef}>
          {t("krea.add_style_ref")}
        </button>
      ) : (
        <p class="hint">{t("krea.style_refs_full", { n: MAX_STYLE_REFS })}</p>
      )}
    </fieldset>
  );
}

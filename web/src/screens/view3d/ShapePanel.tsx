// The body's shape: its morph targets and its measurements as named
// sliders (the metadata's names and units where it gives them), and the
// way back to the model's own shape.
import { t } from "../../i18n";
import { resetShape, setMeasurement, setMorph } from "../../stores/view3d/edits";
import { scene } from "../../stores/view3d/scene";
import { rig } from "../../stores/view3d/viewer";
import { Slider } from "./Slider";

export function ShapePanel() {
  const r = rig.value;
  const w = scene.value.model3d;
  if (!r || !w) return null;
  const body = scene.value.bodies[w];
  const named = new Map(r.meta.morphs.map((m) => [m.id, m]));
  const targets = r.morphTargets();
  return (
    <section class="v3d-panel" aria-labelledby="v3d-shape">
      <h2 id="v3d-shape">{t("view3d.shape")}</h2>
      {targets.length === 0 && r.meta.measurements.length === 0 && <p class="v3d-note">{t("view3d.no_shape")}</p>}
      {targets.map((name) => {
        const m = named.get(name);
        return (
          <Slider
            key={name}
            label={m?.label ?? name}
            min={m?.min ?? 0}
            max={m?.max ?? 1}
            step={0.01}
            value={body?.morphs[name] ?? 0}
            unit={m?.unit}
            set={(v) => setMorph(name, v)}
          />
        );
      })}
      {r.meta.measurements.map((m) => (
        <Slider
          key={m.id}
          label={m.label}
          min={m.min}
          max={m.max}
          step={m.max - m.min >= 20 ? 1 : 0.01}
          value={body?.measurements[m.id] ?? m.value}
          unit={m.unit}
          set={(v) => setMeasurement(m.id, v)}
        />
      ))}
      <button type="button" onClick={resetShape}>
        {t("view3d.reset_shape")}
      </button>
    </section>
  );
}

// One named slider of the 3D view's panels, with its value and unit; a
// drag of it is one undo step.
import { formatNumber } from "../../i18n/format";
import { endGroup } from "../../stores/view3d/scene";

export function Slider(p: { label: string; min: number; max: number; step: number; value: number; unit?: string; set: (v: number) => void }) {
  return (
    <label class="v3d-slider">
      <span>{p.label}</span>
      <input type="range" min={p.min} max={p.max} step={p.step} value={p.value} onInput={(e) => p.set(Number(e.currentTarget.value))} onChange={endGroup} />
      <output>{`${formatNumber(p.value, 2)}${p.unit ? ` ${p.unit}` : ""}`}</output>
    </label>
  );
}

// The shot: the canvas frame it is rendered to (the project canvas's size
// unless set), shown as a frame over the view; the camera is the view's.
// The shot goes onto the canvas as a new layer, and into the generate
// form as a control map: the skeleton as
// OpenPose, its depth, its normals or a line drawing.
import { useState } from "preact/hooks";
import { t } from "../../i18n";
import { useWorkflowList } from "../generate/useWorkflowList";
import { scene } from "../../stores/view3d/scene";
import { frameOf, mapToForm, setFrame, shotToCanvas, type MapKind } from "../../stores/view3d/viewer";

const MIN = 64;
const MAX = 8192;
const MAPS: readonly MapKind[] = ["pose", "depth", "normal", "lineart"];

export function FramePanel() {
  const f = frameOf(scene.value, scene.value.model3d);
  const [w, setW] = useState(String(f.w));
  const [h, setH] = useState(String(f.h));
  // The generate form the skeleton's picture goes into: the workflow
  // opened last, as beside the canvas.
  useWorkflowList();
  const [clear, setClear] = useState(true);
  const [ground, setGround] = useState("#ffffff");
  const [sent, setSent] = useState<{ kind: MapKind; ok: boolean } | null>(null);
  const ok = (v: string) => Number.isInteger(Number(v)) && Number(v) >= MIN && Number(v) <= MAX;
  return (
    <section class="v3d-panel" aria-labelledby="v3d-frame">
      <h2 id="v3d-frame">{t("view3d.frame")}</h2>
      <form
        class="v3d-row"
        onSubmit={(e) => {
          e.preventDefault();
          if (ok(w) && ok(h)) setFrame(Number(w), Number(h));
        }}
      >
        <label class="v3d-field">
          <span>{t("view3d.frame_w")}</span>
          <input type="number" min={MIN} max={MAX} value={w} onInput={(e) => setW(e.currentTarget.value)} aria-invalid={!ok(w)} />
        </label>
        <label class="v3d-field">
          <span>{t("view3d.frame_h")}</span>
          <input type="number" min={MIN} max={MAX} value={h} onInput={(e) => setH(e.currentTarget.value)} aria-invalid={!ok(h)} />
        </label>
        <button type="submit" disabled={!ok(w) || !ok(h)}>
          {t("view3d.frame_set")}
        </button>
      </form>
      {(!ok(w) || !ok(h)) && <p class="v3d-note">{t("view3d.frame_range", { min: MIN, max: MAX })}</p>}
      <div class="v3d-row" role="group" aria-label={t("view3d.to_canvas_group")}>
        <label class="v3d-field">
          <input type="checkbox" checked={clear} onChange={(e) => setClear(e.currentTarget.checked)} />
          <span>{t("view3d.to_canvas_clear")}</span>
        </label>
        <label class="v3d-field">
          <span>{t("view3d.to_canvas_ground")}</span>
          <input type="color" value={ground} disabled={clear} onInput={(e) => setGround(e.currentTarget.value)} />
        </label>
        <button type="button" onClick={() => void shotToCanvas(clear ? null : ground, t("view3d.to_canvas_layer"))}>
          {t("view3d.to_canvas")}
        </button>
      </div>
      <div class="v3d-row" role="group" aria-label={t("view3d.maps")}>
        {MAPS.map((kind) => (
          <button key={kind} type="button" onClick={() => void mapToForm(kind).then((ok) => setSent({ kind, ok }))}>
            {t(`view3d.map_${kind}`)}
          </button>
        ))}
      </div>
      <p class="v3d-note" role="status">
        {sent === null ? "" : sent.ok ? t("view3d.map_done", { map: t(`view3d.map_${sent.kind}`) }) : t("view3d.map_none")}
      </p>
    </section>
  );
}

// The body parts in the scene: each on its joint, placed, turned and
// scaled with the gizmo, or taken off.
import { t } from "../../i18n";
import { removePart, setPartJoint } from "../../stores/view3d/edits";
import { scene } from "../../stores/view3d/scene";
import { handle, partLoad, rig } from "../../stores/view3d/viewer";
import { LoadStatus } from "../../components/LoadStatus";
import { JointSelect } from "./JointSelect";

const MODES = ["translate", "rotate", "scale"] as const;

export function PartsPanel() {
  const r = rig.value;
  const s = scene.value;
  const w = s.model3d;
  if (!r || !w) return null;
  const parts = Object.entries(s.bodyParts).filter(([, p]) => p.body === w);
  const h = handle.value;
  return (
    <section class="v3d-panel" aria-labelledby="v3d-parts">
      <h2 id="v3d-parts">{t("view3d.parts")}</h2>
      {parts.length === 0 && <p class="v3d-note">{t("view3d.no_parts")}</p>}
      <LoadStatus load={partLoad} />
      <ul class="v3d-parts">
        {parts.map(([work, p]) => (
          <li key={work} aria-label={work}>
            <span class="v3d-part-name">{work}</span>
            <JointSelect label={t("view3d.part_joint")} joints={r.meta.joints} value={p.joint} choose={(id) => setPartJoint(work, id)} />
            <div class="v3d-row">
              {MODES.map((mode) => {
                const on = h?.kind === "part" && h.work === work && h.mode === mode;
                return (
                  <button key={mode} type="button" aria-pressed={on} onClick={() => (handle.value = on ? null : { kind: "part", work, mode })}>
                    {t(`view3d.part_${mode}`)}
                  </button>
                );
              })}
              <button type="button" onClick={() => removePart(work)} aria-label={t("view3d.remove_part", { name: work })}>
                {t("view3d.remove")}
              </button>
            </div>
          </li>
        ))}
      </ul>
    </section>
  );
}

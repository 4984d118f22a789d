// The skeleton mode: each joint's anchor moved (gizmo or numbers), the
// skin entries replaced by pictures, saved into the model's metadata with
// the backup the server made shown, and its refusal at the save.
import { useState } from "preact/hooks";
import { FileButton } from "../../components/FileButton";
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import { base64 } from "../../shell/tab";
import { scene } from "../../stores/view3d/scene";
import { anchorDraft, backup, moveAnchor, saveSkeleton, setSkin, skinDraft } from "../../stores/view3d/skeleton";
import { handle, reloadBody, rig } from "../../stores/view3d/viewer";
import { pathOf, type Vec3 } from "../../view3d/sceneRecord";
import { JointSelect } from "./JointSelect";

const AXES = ["x", "y", "z"] as const;

/** A skin entry shown as the picture it holds (PNG or JPEG in base64). */
function SkinPicture({ name, entry }: { name: string; entry: string }) {
  const type = entry.startsWith("iVBOR") ? "image/png" : entry.startsWith("/9j/") ? "image/jpeg" : null;
  if (!type) return <span class="v3d-note">{t("view3d.skin_bytes", { n: entry.length })}</span>;
  return <img class="v3d-skin" src={`data:${type};base64,${entry}`} alt={t("view3d.skin_of", { name })} />;
}

export function SkeletonPanel() {
  const r = rig.value;
  const w = scene.value.model3d;
  const [chosen, setChosen] = useState<string | null>(null);
  const action = useAction();
  if (!r || !w) return null;
  const joint = r.meta.joints.find((j) => j.id === chosen) ?? r.meta.joints[0];
  const offset: Vec3 = joint ? (anchorDraft.value[joint.id] ?? [0, 0, 0]) : [0, 0, 0];
  const h = handle.value;
  return (
    <section class="v3d-panel" aria-labelledby="v3d-skeleton">
      <h2 id="v3d-skeleton">{t("view3d.skeleton")}</h2>
      {r.meta.joints.length === 0 && <p class="v3d-note">{t("view3d.no_joints")}</p>}
      {joint && (
        <>
          <JointSelect
            label={t("view3d.joint")}
            joints={r.meta.joints}
            value={joint.id}
            choose={(id) => {
              setChosen(id);
              if (h?.kind === "anchor") handle.value = { kind: "anchor", id };
            }}
          />
          <div class="v3d-row">
            {AXES.map((axis, i) => (
              <label key={axis} class="v3d-field">
                <span>{t(`view3d.offset_${axis}`)}</span>
                <input
                  type="number"
                  step={0.005}
                  value={offset[i]}
                  onChange={(e) => {
                    const v = Number(e.currentTarget.value);
                    if (Number.isFinite(v)) moveAnchor(joint.id, offset.map((o, k) => (k === i ? v : o)) as Vec3);
                  }}
                />
              </label>
            ))}
          </div>
          <button
            type="button"
            aria-pressed={h?.kind === "anchor"}
            onClick={() => (handle.value = h?.kind === "anchor" ? null : { kind: "anchor", id: joint.id })}
          >
            {t("view3d.gizmo_anchor")}
          </button>
        </>
      )}
      <h3>{t("view3d.skin")}</h3>
      {Object.keys(skinDraft.value).length === 0 && <p class="v3d-note">{t("view3d.no_skin")}</p>}
      <ul class="v3d-skins">
        {Object.entries(skinDraft.value).map(([name, entry]) => (
          <li key={name} class="v3d-row">
            <span>{name}</span>
            <SkinPicture name={name} entry={entry} />
            <FileButton
              label={t("view3d.skin_replace")}
              name={t("view3d.skin_replace_of", { name })}
              onFiles={(files) => {
                const f = files[0];
                if (f) action.run(async () => setSkin(name, await base64(f)));
              }}
            />
          </li>
        ))}
      </ul>
      <button type="button" class="primary" disabled={action.busy} onClick={() => action.run(() => saveSkeleton(pathOf(w), reloadBody))}>
        {t("view3d.skeleton_save")}
      </button>
      <Refusal detail={action.failed} />
      {backup.value && (
        <p class="v3d-note" role="status">
          {t("view3d.backup_made", { name: backup.value })}
        </p>
      )}
    </section>
  );
}

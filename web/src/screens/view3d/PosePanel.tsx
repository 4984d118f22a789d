// The pose: a joint chosen and turned (by the gizmo on the model or by its
// three sliders, inside its limits), a hand or a foot dragged with IK,
// mirror, the reset of a joint or the whole pose, and named poses kept and
// applied again.
import { useState } from "preact/hooks";
import { t } from "../../i18n";
import { applyPose, forgetPose, keepPose, mirrorPose, resetJoint, resetPose, setJoint } from "../../stores/view3d/edits";
import { scene } from "../../stores/view3d/scene";
import { handle, rig } from "../../stores/view3d/viewer";
import type { Vec3 } from "../../view3d/sceneRecord";
import { JointSelect } from "./JointSelect";
import { Slider } from "./Slider";

const AXES = ["x", "y", "z"] as const;

function NamedPoses({ work }: { work: string }) {
  const [name, setName] = useState("");
  const clips = scene.value.clips[work] ?? {};
  return (
    <div class="v3d-clips">
      <form
        class="v3d-row"
        onSubmit={(e) => {
          e.preventDefault();
          if (name.trim() === "") return;
          keepPose(name.trim());
          setName("");
        }}
      >
        <input type="text" value={name} maxLength={60} aria-label={t("view3d.pose_name")} onInput={(e) => setName(e.currentTarget.value)} />
        <button type="submit">{t("view3d.keep_pose")}</button>
      </form>
      <ul aria-label={t("view3d.poses")}>
        {Object.entries(clips).map(([n, pose]) => (
          <li key={n} class="v3d-row">
            <span>{n}</span>
            <button type="button" onClick={() => applyPose(pose)} aria-label={t("view3d.apply_pose", { name: n })}>
              {t("view3d.apply")}
            </button>
            <button type="button" onClick={() => forgetPose(n)} aria-label={t("view3d.forget_pose", { name: n })}>
              {t("view3d.forget")}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function PosePanel() {
  const r = rig.value;
  const w = scene.value.model3d;
  const [chosen, setChosen] = useState<string | null>(null);
  if (!r || !w) return null;
  const joints = r.meta.joints.length > 0 ? r.meta.joints : [...r.bones.keys()].map((id) => ({ id, limits: null, ik: false }));
  const joint = joints.find((j) => j.id === chosen) ?? joints[0];
  const pose = scene.value.bodies[w]?.pose ?? {};
  const rot: Vec3 = joint ? (pose[joint.id] ?? [0, 0, 0]) : [0, 0, 0];
  const h = handle.value;
  const ends = joints.filter((j) => j.ik);
  return (
    <section class="v3d-panel" aria-labelledby="v3d-pose">
      <h2 id="v3d-pose">{t("view3d.pose")}</h2>
      <JointSelect
        label={t("view3d.joint")}
        joints={joints}
        value={joint?.id}
        choose={(id) => {
          setChosen(id);
          if (h?.kind === "joint") handle.value = { kind: "joint", id };
        }}
      />
      {joint &&
        AXES.map((axis, i) => {
          const [lo, hi] = joint.limits?.[axis] ?? [-180, 180];
          return (
            <Slider
              key={axis}
              label={t(`view3d.turn_${axis}`)}
              min={lo}
              max={hi}
              step={1}
              value={rot[i] ?? 0}
              unit="°"
              set={(v) => setJoint(joint.id, rot.map((old, k) => (k === i ? v : old)) as Vec3)}
            />
          );
        })}
      <div class="v3d-row">
        <button
          type="button"
          aria-pressed={h?.kind === "joint"}
          disabled={!joint}
          onClick={() => (handle.value = h?.kind === "joint" || !joint ? null : { kind: "joint", id: joint.id })}
        >
          {t("view3d.gizmo_joint")}
        </button>
        <button type="button" disabled={!joint} onClick={() => joint && resetJoint(joint.id)}>
          {t("view3d.reset_joint")}
        </button>
      </div>
      {ends.length > 0 && (
        <div class="v3d-row" role="group" aria-label={t("view3d.ik")}>
          {ends.map((j) => (
            <button
              key={j.id}
              type="button"
              aria-pressed={h?.kind === "ik" && h.id === j.id}
              onClick={() => (handle.value = h?.kind === "ik" && h.id === j.id ? null : { kind: "ik", id: j.id })}
            >
              {t("view3d.drag_end", { name: j.id })}
            </button>
          ))}
        </div>
      )}
      <div class="v3d-row">
        <button type="button" onClick={mirrorPose}>
          {t("view3d.mirror")}
        </button>
        <button type="button" onClick={resetPose}>
          {t("view3d.reset_pose")}
        </button>
      </div>
      <NamedPoses work={w} />
    </section>
  );
}

// A project's 3D view: the tool bar, the view with the shot's frame over
// it, and the panels beside it (the models, shape, pose, parts and frame,
// or the skeleton's). The view itself is view3d/'s; this screen only draws
// the panels and hands the canvas element to the viewer store.
import { useEffect, useRef, useState } from "preact/hooks";
import { LoadStatus } from "../../components/LoadStatus";
import { t } from "../../i18n";
import { project } from "../../stores/shared/navigation";
import { modelsLoad } from "../../stores/view3d/models";
import * as sceneStore from "../../stores/view3d/scene";
import { editingSkeleton } from "../../stores/view3d/skeleton";
import { attach, bodyLoad, frameOf, rig, thumbRefusal } from "../../stores/view3d/viewer";
import { openWork } from "../../stores/view3d/edits";
import { FramePanel } from "./FramePanel";
import { PartsPanel } from "./PartsPanel";
import { Picker } from "./Picker";
import { PosePanel } from "./PosePanel";
import { ShapePanel } from "./ShapePanel";
import { SkeletonPanel } from "./SkeletonPanel";
import { ToolBar } from "./ToolBar";
import "./view3d.css";

function typing(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement && target.type !== "range" && target.type !== "checkbox"
    ? true
    : target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement;
}

/** The largest box of the frame's shape inside the view, as CSS. */
function frameBox(view: { w: number; h: number }, frame: { w: number; h: number }) {
  const k = Math.min(view.w / frame.w, view.h / frame.h);
  const w = frame.w * k;
  const h = frame.h * k;
  return { left: `${(view.w - w) / 2}px`, top: `${(view.h - h) / 2}px`, width: `${w}px`, height: `${h}px` };
}

function Stage() {
  const ref = useRef<HTMLCanvasElement>(null);
  const [size, setSize] = useState({ w: 0, h: 0 });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const detach = attach(el);
    const resize = new ResizeObserver(() => setSize({ w: el.clientWidth, h: el.clientHeight }));
    resize.observe(el);
    return () => {
      resize.disconnect();
      detach();
    };
  }, []);
  const s = sceneStore.scene.value;
  const frame = frameOf(s, s.model3d);
  const loading = bodyLoad.state.value.state;
  return (
    <div class="v3d-stage">
      <canvas ref={ref} class="v3d-canvas" tabIndex={0} role="img" aria-label={t("view3d.view")} aria-description={t("view3d.view_hint")} />
      {s.model3d && size.w > 0 && <div class="v3d-frame" style={frameBox(size, frame)} aria-hidden="true" />}
      {s.model3d && (loading === "loading" || loading === "failed") && (
        <div class="v3d-stage-note">
          <LoadStatus load={bodyLoad} />
        </div>
      )}
      {!s.model3d && <p class="v3d-stage-note">{t("view3d.pick_first")}</p>}
    </div>
  );
}

export default function View3dScreen() {
  const pid = project.value ?? "";
  useEffect(() => {
    const work = new URLSearchParams(location.search).get("work");
    void sceneStore.opening.run(pid).then((ok) => {
      if (ok && work) openWork(work);
    });
    void modelsLoad.run();
    return () => sceneStore.close();
  }, [pid]);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (typing(e.target) || !(e.ctrlKey || e.metaKey)) return;
      const k = e.key.toLowerCase();
      if (k === "z" && !e.shiftKey) sceneStore.undo();
      else if ((k === "z" && e.shiftKey) || k === "y") sceneStore.redo();
      else return;
      e.preventDefault();
    };
    addEventListener("keydown", key);
    return () => removeEventListener("keydown", key);
  }, []);

  if (sceneStore.opening.state.value.state !== "ready") return <LoadStatus load={sceneStore.opening} />;
  const shown = rig.value !== null;
  const refusal = sceneStore.saveRefusal.value ?? thumbRefusal.value;
  return (
    <div class="v3d">
      <ToolBar />
      <Stage />
      <aside class="v3d-side" aria-label={t("view3d.panels")}>
        {refusal && (
          <p class="refusal" role="alert">
            {t("view3d.save_failed", { detail: refusal })}
          </p>
        )}
        {editingSkeleton.value && shown ? (
          <SkeletonPanel />
        ) : (
          <>
            <Picker />
            {shown && <ShapePanel />}
            {shown && <PosePanel />}
            {shown && <PartsPanel />}
            {shown && <FramePanel />}
          </>
        )}
      </aside>
    </div>
  );
}

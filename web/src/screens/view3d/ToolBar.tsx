// The 3D view's tool bar: the camera's views, undo and redo, and the
// switch between posing and the skeleton's edit.
import { t } from "../../i18n";
import { canRedo, canUndo, redo, scene, undo } from "../../stores/view3d/scene";
import { editSkeleton, editingSkeleton } from "../../stores/view3d/skeleton";
import { look, rig } from "../../stores/view3d/viewer";

export function ToolBar() {
  const shown = rig.value !== null && scene.value.model3d !== null;
  return (
    <div class="v3d-tools" role="toolbar" aria-label={t("view3d.tools")}>
      <button type="button" disabled={!shown} onClick={() => look(null)}>
        {t("view3d.fit")}
      </button>
      <button type="button" disabled={!shown} onClick={() => look("front")}>
        {t("view3d.front")}
      </button>
      <button type="button" disabled={!shown} onClick={() => look("side")}>
        {t("view3d.side")}
      </button>
      <button type="button" disabled={!shown} onClick={() => look("back")}>
        {t("view3d.back")}
      </button>
      <span class="v3d-tools-gap" />
      <button type="button" disabled={!canUndo.value} onClick={undo} aria-keyshortcuts="Control+Z">
        {t("view3d.undo")}
      </button>
      <button type="button" disabled={!canRedo.value} onClick={redo} aria-keyshortcuts="Control+Shift+Z">
        {t("view3d.redo")}
      </button>
      <span class="v3d-tools-gap" />
      <button type="button" aria-pressed={!editingSkeleton.value} disabled={!shown} onClick={() => editSkeleton(null)}>
        {t("view3d.pose_mode")}
      </button>
      <button type="button" aria-pressed={editingSkeleton.value} disabled={!shown} onClick={() => editSkeleton(rig.value?.meta ?? null)}>
        {t("view3d.skeleton_mode")}
      </button>
    </div>
  );
}

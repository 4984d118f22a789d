// "Open on canvas" for a library picture: into a new project of its size,
// or into the project this page had open last, as a layer. `onOpen` runs
// as the canvas is shown (the item view closes).
import { useState } from "preact/hooks";
import { t } from "../i18n";
import { lastProject, toNewProject, toProject } from "../stores/canvas/canvasInbox";
import { Refusal, useAction } from "./action";

export function OpenOnCanvas({ itemId, onOpen }: { itemId: string; onOpen?: () => void }) {
  const [choosing, setChoosing] = useState(false);
  const action = useAction();
  const last = lastProject.value;
  const layer = t("canvas.picture_layer");
  if (!choosing) {
    return (
      <button type="button" onClick={() => setChoosing(true)}>
        {t("canvasai.open_on_canvas")}
      </button>
    );
  }
  return (
    <span class="open-on-canvas" role="group" aria-label={t("canvasai.open_on_canvas")}>
      <button type="button" disabled={action.busy} onClick={() => action.run(() => toNewProject(itemId, layer, t("canvas.layer_name", { n: 1 })), onOpen)}>
        {t("canvasai.to_new_project")}
      </button>
      {last && (
        <button
          type="button"
          onClick={() => {
            toProject(last.id, itemId, layer);
            onOpen?.();
          }}
        >
          {t("canvasai.to_project", { name: last.name })}
        </button>
      )}
      <button type="button" onClick={() => setChoosing(false)}>
        {t("projects.cancel")}
      </button>
      <Refusal detail={action.failed} />
    </span>
  );
}

// The canvas's status line, laid over the drawing's lower edge: the save
// state and what went wrong in the background. It stands over the drawing
// rather than beside it, so no notice ever moves the drawing.
import { t, type TextKey } from "../../i18n";
import * as canvas from "../../stores/canvas/canvas";

const SAVE_TEXT: Record<string, TextKey> = {
  saved: "canvas.saved",
  pending: "canvas.pending",
  saving: "canvas.saving",
  offline: "canvas.offline",
  fault: "canvas.fault",
};

// A save the server refused, in the page's words beside the server's, and
// the ways on: reload, or take the work away as PNG layers.
function Refused({ detail }: { detail: string }) {
  return (
    <div class="canvas-save bad canvas-refused" role="alert">
      <p>{t("canvas.refused", { detail })}</p>
      <button type="button" onClick={() => location.reload()}>
        {t("common.reload")}
      </button>
      <button type="button" onClick={() => void canvas.exportLayers()}>
        {t("canvas.export_layers")}
      </button>
    </div>
  );
}

export function StatusLine() {
  const state = canvas.saveState.value;
  const refusal = canvas.saveRefusal.value;
  return (
    <div class="canvas-status">
      {state === "refused" && refusal !== null ? (
        <Refused detail={refusal} />
      ) : (
        <p class={state === "saved" || state === "saving" || state === "pending" ? "canvas-save" : "canvas-save bad"} role="status">
          {t(SAVE_TEXT[state] ?? "canvas.saved")}
        </p>
      )}
      {canvas.notices.value.map((text) => (
        <p key={text} class="canvas-notice" role="status">
          {text}
        </p>
      ))}
    </div>
  );
}

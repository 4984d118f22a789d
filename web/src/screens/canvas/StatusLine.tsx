// The canvas's status line, laid over the drawing's lower edge: the save
// state and what went wrong in the background. It stands over the drawing
// rather than beside it, so no notice ever moves the drawing.
import { t, type TextKey } from "../../i18n";
import * as canvas from "../../stores/canvas/canvas";

const SAVE_TEXT: Record<string, TextKey> = { saved: "canvas.saved", pending: "canvas.pending", saving: "canvas.saving", offline: "canvas.offline" };

export function StatusLine() {
  const state = canvas.saveState.value;
  return (
    <div class="canvas-status">
      <p class={state === "offline" ? "canvas-save bad" : "canvas-save"} role="status">
        {t(SAVE_TEXT[state] ?? "canvas.saved")}
      </p>
      {canvas.notices.value.map((text) => (
        <p key={text} class="canvas-notice" role="status">
          {text}
        </p>
      ))}
    </div>
  );
}

// The view, floating at the drawing's lower right: zoom out and in around
// the middle, the zoom, fit (Ctrl+0) and 100 % (Ctrl+1).
import { t } from "../../i18n";
import * as canvas from "../../stores/canvas/canvas";

export function ViewControls() {
  return (
    <div class="canvas-view" role="group" aria-label={t("canvas.view")}>
      <button type="button" class="icon-button" aria-label={t("canvas.zoom_out")} onClick={() => canvas.zoomBy(1 / 1.25)}>
        −
      </button>
      <output class="canvas-zoom">{t("canvas.zoom", { n: canvas.zoom.value })}</output>
      <button type="button" class="icon-button" aria-label={t("canvas.zoom_in")} onClick={() => canvas.zoomBy(1.25)}>
        +
      </button>
      <button type="button" onClick={canvas.fit} aria-keyshortcuts="Control+0">
        {t("canvas.fit")}
      </button>
      <button type="button" onClick={canvas.actualSize} aria-keyshortcuts="Control+1">
        {t("canvas.actual")}
      </button>
    </div>
  );
}

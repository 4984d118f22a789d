// A generation sent from the canvas, while it runs: the engine's preview
// laid over the canvas's frame where the picture will stand, and over the
// drawing's top edge its progress with its cancel (Escape too).
import { Refusal } from "../../components/action";
import { t } from "../../i18n";
import * as canvas from "../../stores/canvas/canvas";
import { cancelRefusal, cancelRunning, running } from "../../stores/canvas/canvasGenerate";
import { previews, title } from "../../stores/generate/jobs";

export function JobOverlay() {
  const job = running.value[0];
  if (!job) return null;
  const v = canvas.view.value;
  const f = canvas.frame.value;
  const preview = previews.value.get(job.id);
  const name = title(job);
  const percent = Math.round(job.progress * 100);
  return (
    <>
      {preview && (
        <img
          class="canvas-job-preview"
          src={preview}
          alt={t("canvasai.preview", { name })}
          style={{ left: `${v.x}px`, top: `${v.y}px`, width: `${f.w * v.scale}px`, height: `${f.h * v.scale}px` }}
        />
      )}
      <section class="canvas-job" aria-label={t("canvasai.running")}>
        <span class="canvas-job-name">{name}</span>
        <progress max={1} value={job.progress} aria-label={t("queue.progress", { name })} />
        <span class="canvas-job-figures">
          {job.total > 1 ? `${t("queue.runs", { done: job.completed, total: job.total })} · ` : ""}
          {t("canvasai.percent", { n: percent })}
        </span>
        <button type="button" aria-keyshortcuts="Escape" onClick={() => cancelRunning()}>
          {t("canvasai.cancel")}
        </button>
        <Refusal detail={cancelRefusal.value} />
      </section>
    </>
  );
}

// A task's progress as its events bring it: done of total with the picture
// being worked on, the last failure in the server's words, the ending
// (done, failed, cancelled), and cancel while it runs.
import { Refusal, useAction } from "../../components/action";
import { t, type TextKey } from "../../i18n";
import * as lora from "../../stores/lora/lora";

const STATES: Record<lora.Task["state"], TextKey> = {
  running: "lora.task_running",
  done: "lora.task_done",
  failed: "lora.task_failed",
  cancelled: "lora.task_cancelled",
};

export function TaskProgress({ task, label }: { task: lora.Task | null; label: string }) {
  const stop = useAction();
  if (!task) return null;
  const images = lora.dataset.value?.images ?? [];
  const at = task.current === null ? -1 : images.findIndex((p) => p.id === task.current);
  return (
    <div class="ds-progress" data-state={task.state}>
      {task.state === "running" && <progress max={Math.max(task.total, 1)} value={task.done} aria-label={label} />}
      <p role="status">
        {t(STATES[task.state], { done: task.done, total: task.total })}
        {task.state === "running" && at >= 0 && ` · ${t("lora.picture", { n: at + 1 })}`}
      </p>
      {task.error && <p class="ds-task-error">{task.error}</p>}
      {task.state === "running" && (
        <button type="button" disabled={stop.busy} onClick={() => stop.run(lora.cancel)}>
          {t("lora.task_cancel")}
        </button>
      )}
      <Refusal detail={stop.failed} />
    </div>
  );
}

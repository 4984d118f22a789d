// One job as it goes: its state, progress with its run's share and node, the live
// preview while it runs, its pictures when done, and its error in the
// engine's own words with the details behind a disclosure. Running jobs
// can be cancelled.
import "./components.css";
import type { ComponentChild } from "preact";
import { t, type TextKey } from "../i18n";
import { cancel, previews, type Job } from "../stores/jobs";
import { Refusal, useAction } from "./action";

const STATUS: Record<Job["status"], TextKey> = {
  pending: "queue.status_pending",
  queued: "queue.status_queued",
  running: "queue.status_running",
  done: "queue.status_done",
  error: "queue.status_error",
  cancelled: "queue.status_cancelled",
};

const open = (j: Job) => j.status === "pending" || j.status === "queued" || j.status === "running";
const picture = (id: string, large: boolean) => `/api/library/${encodeURIComponent(id)}/${large ? "image" : "thumb"}`;

/** `resultActions`: the controls under each finished picture (by library item id). */
export function JobCard({ job, large = false, resultActions }: { job: Job; large?: boolean; resultActions?: (itemId: string) => ComponentChild }) {
  const stop = useAction();
  const preview = previews.value.get(job.id);
  const headingId = `job-${job.id}`;
  return (
    <article class="job" data-status={job.status} aria-labelledby={headingId}>
      <header class="job-head">
        <h3 id={headingId}>{job.workflow || job.workflow_id}</h3>
        <span class="job-status">{t(STATUS[job.status])}</span>
        {job.total > 1 && <span class="job-runs">{t("queue.runs", { done: job.completed, total: job.total })}</span>}
        {open(job) && (
          <button type="button" disabled={stop.busy} onClick={() => stop.run(() => cancel(job.id))}>
            {t("queue.cancel")}
          </button>
        )}
      </header>
      {open(job) && (
        <p class="job-progress">
          <progress max={1} value={job.progress} aria-label={t("queue.progress", { name: job.workflow || job.workflow_id })} />
          {job.step !== null && <span>{t("queue.step", { n: Math.round(job.step * 100) })}</span>}
          {job.node && <span>{t("queue.node", { node: job.node })}</span>}
        </p>
      )}
      {preview && open(job) && <img class="job-preview" src={preview} alt={t("queue.preview", { name: job.workflow || job.workflow_id })} />}
      {job.results.length > 0 && !job.ephemeral && (
        <ul class="job-results" data-large={large || undefined}>
          {job.results.map((id, i) => (
            <li key={id}>
              <img src={picture(id, large)} alt={t("queue.result", { n: i + 1, name: job.workflow || job.workflow_id })} />
              {resultActions?.(id)}
            </li>
          ))}
        </ul>
      )}
      {job.error && (
        <div class="job-error" role="alert">
          <p>{job.error}</p>
          {job.error_details && (
            <details>
              <summary>{t("queue.details")}</summary>
              <pre>{job.error_details}</pre>
            </details>
          )}
        </div>
      )}
      {job.warnings.map((w) => (
        <p class="warning" key={w}>
          {w}
        </p>
      ))}
      <Refusal detail={stop.failed} />
    </article>
  );
}

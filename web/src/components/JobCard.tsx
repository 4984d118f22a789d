// One job as it goes, named by its prompt's first line, with its workflow
// and the time it was made: its state, progress with its run's share and
// node, the live preview while it runs, its pictures when done, what became
// of its runs (pictures made, runs cancelled, runs failed), and its error
// in the engine's own words with the details behind a disclosure. Running
// jobs can be cancelled.
import "./components.css";
import { lang, t, type TextKey } from "../i18n";
import { cancel, isOpen, outcome, previews, shownStatus, title, type Job } from "../stores/generate/jobs";
import { thumbUrl } from "../stores/library/library";
import { Refusal, useAction } from "./action";

const STATUS: Record<Job["status"], TextKey> = {
  pending: "queue.status_pending",
  queued: "queue.status_queued",
  running: "queue.status_running",
  done: "queue.status_done",
  error: "queue.status_error",
  cancelled: "queue.status_cancelled",
};

const clock = new Intl.DateTimeFormat(lang, { hour: "2-digit", minute: "2-digit" });

// A finished job's runs in words: the pictures made, then the runs
// cancelled and failed, when there are any.
function Outcome({ job }: { job: Job }) {
  const o = outcome(job);
  return (
    <p class="job-outcome">
      <span>{t("queue.made", { n: o.made })}</span>
      {o.cancelled > 0 && <span>{t("queue.runs_cancelled", { n: o.cancelled, total: job.total })}</span>}
      {o.failed > 0 && <span>{t("queue.runs_failed", { n: o.failed, total: job.total })}</span>}
    </p>
  );
}

// The card's state in words: a job cancelled after some pictures says how
// many of its runs made one.
function statusText(job: Job): string {
  const status = shownStatus(job);
  const made = outcome(job).made;
  return status === "cancelled" && made > 0 ? t("queue.status_cancelled_part", { n: made, total: job.total }) : t(STATUS[status]);
}

/** `compact`: without the pictures, which the caller shows itself. */
export function JobCard({ job, compact = false }: { job: Job; compact?: boolean }) {
  const stop = useAction();
  const preview = previews.value.get(job.id);
  const headingId = `job-${job.id}`;
  const workflow = job.workflow || job.workflow_id;
  const created = new Date(job.created * 1000);
  return (
    <article class="job" data-status={shownStatus(job)} aria-labelledby={headingId}>
      <header class="job-head">
        <h3 id={headingId}>{title(job)}</h3>
        <span class="job-status">{statusText(job)}</span>
        {isOpen(job) && job.total > 1 && <span class="job-runs">{t("queue.runs", { done: job.completed, total: job.total })}</span>}
        {isOpen(job) && (
          <button type="button" disabled={stop.busy} onClick={() => stop.run(() => cancel(job.id))}>
            {t("queue.cancel")}
          </button>
        )}
      </header>
      <p class="job-meta">
        <span>{workflow}</span> · <time dateTime={created.toISOString()}>{clock.format(created)}</time>
      </p>
      {!isOpen(job) && !job.ephemeral && <Outcome job={job} />}
      {isOpen(job) && (
        <p class="job-progress">
          <progress max={1} value={job.progress} aria-label={t("queue.progress", { name: workflow })} />
          {job.step !== null && <span>{t("queue.step", { n: Math.round(job.step * 100) })}</span>}
          {job.node && <span>{t("queue.node", { node: job.node })}</span>}
        </p>
      )}
      {preview && isOpen(job) && <img class="job-preview" src={preview} alt={t("queue.preview", { name: workflow })} />}
      {job.results.length > 0 && !job.ephemeral && !compact && (
        <ul class="job-results">
          {job.results.map((id, i) => (
            <li key={id}>
              <img src={thumbUrl(id)} alt={t("queue.result", { n: i + 1, name: workflow })} />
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

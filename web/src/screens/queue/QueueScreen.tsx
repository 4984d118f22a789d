// The queue: every job of this session, newest first, as the "job" and
// "preview" events move it (the list itself comes with "hello", so a
// reload or a second tab shows the same queue).
import { JobCard } from "../../components/JobCard";
import { t } from "../../i18n";
import { jobs } from "../../stores/jobs";
import "./queue.css";

export default function QueueScreen() {
  const list = jobs.value;
  return (
    <div class="queue">
      <h1>{t("queue.title")}</h1>
      {list.length === 0 ? (
        <p class="screen-note">{t("queue.empty")}</p>
      ) : (
        <ul class="queue-list" aria-label={t("queue.jobs")}>
          {list.map((j) => (
            <li key={j.id}>
              <JobCard job={j} />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

// The queue: every job of this session, newest first, as the "job" and
// "preview" events move it (the list itself comes with "hello", so a
// reload or a second tab shows the same queue).
import { useEffect } from "preact/hooks";
import { JobCard } from "../../components/JobCard";
import { Loaded } from "../../components/LoadStatus";
import { t } from "../../i18n";
import { jobs, jobsLoad } from "../../stores/generate/jobs";
import "./queue.css";

export default function QueueScreen() {
  useEffect(() => {
    void jobsLoad.run();
  }, []);
  const list = jobs.value;
  return (
    <div class="queue">
      <h1>{t("queue.title")}</h1>
      <Loaded load={jobsLoad}>
        {() =>
          list.length === 0 ? (
            <p class="screen-note">{t("queue.empty")}</p>
          ) : (
            <ul class="queue-list" aria-label={t("queue.jobs")}>
              {list.map((j) => (
                <li key={j.id}>
                  <JobCard job={j} />
                </li>
              ))}
            </ul>
          )
        }
      </Loaded>
    </div>
  );
}

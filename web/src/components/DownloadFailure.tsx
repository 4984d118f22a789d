// A download's state and why it failed, in the page's words by the kind of
// failure the server names, with the technical account (curl's text, an
// HTTP status) behind a disclosure. A download the studio started by itself
// says so and is not shown as the person's failure. The models screen's
// queue and the installs beside a form both show downloads with these, and
// fast mode its files' failures.
import { t, type TextKey } from "../i18n";
import type { Download } from "../stores/models/catalog";
import "./components.css";

const STATES: Record<string, TextKey> = {
  queued: "models.dl_queued",
  downloading: "models.dl_downloading",
  done: "models.dl_done",
  error: "models.dl_error",
  cancelled: "models.dl_cancelled",
};

/** The download's state in words (a status the page does not know as it came). */
export function downloadState(d: Download): string {
  // A download the studio started itself did not fail for the person.
  const key = d.status === "error" && d.by_studio ? "models.dl_not_fetched" : STATES[d.status];
  return key ? t(key) : d.status;
}

const WORDS: Record<NonNullable<Download["error_kind"]>, TextKey> = {
  connection: "models.fail_connection",
  timeout: "models.fail_timeout",
  refused: "models.fail_refused",
  disk: "models.fail_disk",
  other: "models.fail_other",
};

/** The failure's words: what happened to file `d.name` (a model download's
 * or fast mode's, which name their kinds alike). */
export const failureWords = (d: Pick<Download, "name" | "error_kind">): string => t(WORDS[d.error_kind ?? "other"], { name: d.name });

export function DownloadFailure({ d }: { d: Download }) {
  return (
    <div class="download-failure" role={d.by_studio ? undefined : "alert"} data-by-studio={d.by_studio || undefined}>
      {d.by_studio && <p class="variant-note">{t("models.by_studio")}</p>}
      <p class="download-error">{failureWords(d)}</p>
      {d.error && (
        <details>
          <summary>{t("models.fail_details")}</summary>
          <pre>{d.error}</pre>
        </details>
      )}
    </div>
  );
}

// The download queue: each file with its state, progress, speed and
// why it failed (in the page's words, the technical text behind a
// disclosure; one the studio started itself says so), as the
// "model_download" events bring them; a waiting or running
// one can be cancelled, a failed or cancelled one tried again (it goes on
// from the bytes it has), and the finished ones cleared from the list.
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import { cancel, clear, downloads, isActive, resume, type Download } from "../../stores/models/catalog";
import { bytes, percent, rate } from "../../i18n/format";
import { DownloadFailure, downloadState } from "../../components/DownloadFailure";

/** One download with its state, progress and actions. */
function DownloadRow({ d }: { d: Download }) {
  const action = useAction();
  const share = percent(d.done, d.total);
  const retryable = d.status === "error" || d.status === "cancelled";
  return (
    <li class="download" data-state={d.status} data-by-studio={d.by_studio || undefined}>
      <div class="download-head">
        <span class="download-name">{d.name}</span>
        <span class="download-folder">{d.folder}</span>
        <span class="download-state">{downloadState(d)}</span>
      </div>
      {d.status === "downloading" && <progress max={100} value={share ?? undefined} aria-label={t("models.dl_progress", { name: d.name })} />}
      <p class="download-bytes">
        {d.total > 0 ? t("models.of", { done: bytes(d.done), total: bytes(d.total) }) : bytes(d.done)}
        {share !== null && d.status === "downloading" && ` · ${t("models.percent", { n: share })}`}
        {d.speed > 0 && ` · ${rate(d.speed)}`}
      </p>
      {d.status === "error" && <DownloadFailure d={d} />}
      <div class="download-actions">
        {isActive(d) && (
          <button type="button" disabled={action.busy} aria-label={t("models.cancel_one", { name: d.name })} onClick={() => action.run(() => cancel(d.key))}>
            {t("models.cancel")}
          </button>
        )}
        {retryable && (
          <button type="button" disabled={action.busy} aria-label={t("models.retry_one", { name: d.name })} onClick={() => action.run(() => resume(d.key))}>
            {t("common.retry")}
          </button>
        )}
      </div>
      <Refusal detail={action.failed} />
    </li>
  );
}

/** Downloads with their states, progress and actions, as a list named
 * `label` (also shown where a screen installs a model of its own); nothing
 * while there are none. */
export function DownloadRows({ list, label }: { list: Download[]; label?: string }) {
  if (list.length === 0) return null;
  return (
    <ul class="download-list" aria-label={label}>
      {list.map((d) => (
        <DownloadRow key={d.key} d={d} />
      ))}
    </ul>
  );
}

export function DownloadList() {
  const list = downloads.value;
  const action = useAction();
  if (list.length === 0) return null;
  const active = list.some(isActive);
  const finished = list.some((d) => !isActive(d));
  return (
    <section class="downloads" aria-labelledby="downloads-title">
      <div class="section-head">
        <h2 id="downloads-title">{t("models.downloads")}</h2>
        {active && (
          <button type="button" disabled={action.busy} onClick={() => action.run(() => cancel())}>
            {t("models.cancel_all")}
          </button>
        )}
        {finished && (
          <button type="button" disabled={action.busy} onClick={() => action.run(clear)}>
            {t("models.clear")}
          </button>
        )}
      </div>
      <Refusal detail={action.failed} />
      <DownloadRows list={list} />
    </section>
  );
}

// The downloads a control asked for, beside it: each file of the queue's
// group with its state and progress, as the "model_download" events bring
// them (the models screen holds the whole queue, with cancel and retry).
import { t } from "../i18n";
import { downloads } from "../stores/models/catalog";
import { bytes, percent } from "../i18n/format";
import { DownloadFailure, downloadState } from "./DownloadFailure";

export function DownloadsOf({ group }: { group: string }) {
  const list = downloads.value.filter((d) => d.group === group);
  if (list.length === 0) return null;
  return (
    <ul class="downloads-of">
      {list.map((d) => {
        const share = percent(d.done, d.total);
        return (
          <li key={d.key} data-state={d.status}>
            <span class="download-name">{d.name}</span> <span class="download-state">{downloadState(d)}</span>
            {d.status === "downloading" && <progress max={100} value={share ?? undefined} aria-label={t("models.dl_progress", { name: d.name })} />}
            {d.total > 0 && <span class="download-bytes">{t("models.of", { done: bytes(d.done), total: bytes(d.total) })}</span>}
            {d.status === "error" && <DownloadFailure d={d} />}
          </li>
        );
      })}
    </ul>
  );
}

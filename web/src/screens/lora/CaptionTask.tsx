// Captions by a model: the local vision-language model on the engine (its
// readiness, and its install with the download followed) or a model of
// OpenRouter; every picture without a caption, or the chosen ones, the
// captions they have kept or replaced; the task's progress with cancel.
import { useEffect, useState } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { LoadStatus } from "../../components/LoadStatus";
import { t } from "../../i18n";
import * as lora from "../../stores/lora/lora";
import { installModel, readiness, readinessLoad } from "../../stores/models/localModel";
import { status } from "../../stores/shared/status";
import { DownloadRows } from "../models/DownloadList";
import { bytes } from "../../i18n/format";
import { TaskProgress } from "./TaskProgress";
import "../models/models.css";

type Source = lora.CaptionRequest["source"];

function LocalModel() {
  const install = useAction();
  useEffect(() => {
    void readinessLoad.run();
  }, []);
  const r = readiness.value;
  if (r === null) return <LoadStatus load={readinessLoad} />;
  return (
    <div class="ds-local">
      {!r.online ? (
        <p class="ds-hint">{t("lora.local_offline")}</p>
      ) : !r.ready ? (
        <>
          <p class="ds-hint">{t("lora.local_missing", { name: r.file?.name ?? "", size: bytes(r.file?.size ?? 0) })}</p>
          <button type="button" disabled={install.busy} onClick={() => install.run(installModel)}>
            {t("lora.local_install")}
          </button>
        </>
      ) : r.nodes_ok === false ? (
        <p class="ds-hint">{t("lora.local_nodes")}</p>
      ) : (
        <p class="ds-hint">{t("lora.local_ready", { name: r.te ?? "" })}</p>
      )}
      <Refusal detail={install.failed} />
      <DownloadRows list={lora.localDownloads.value} label={t("lora.local_downloads")} />
    </div>
  );
}

export function CaptionTask({ dataset }: { dataset: lora.Dataset }) {
  const start = useAction();
  const [source, setSource] = useState<Source>("local");
  const [model, setModel] = useState("");
  const [overwrite, setOverwrite] = useState(false);
  const task = lora.taskOf(dataset, "caption");
  const running = task?.state === "running";
  const chosen = lora.chosen.value;
  const noToken = source === "openrouter" && status.value?.settings.has_openrouter_token === false;
  const request = (ids?: string[]): lora.CaptionRequest => ({
    source,
    overwrite,
    ...(ids ? { ids } : {}),
    ...(source === "openrouter" && model.trim() !== "" ? { model: model.trim() } : {}),
  });
  // The chosen pictures in the set's order.
  const chosenIds = dataset.images.filter((p) => chosen.has(p.id)).map((p) => p.id);
  return (
    <section class="ds-task" aria-labelledby="lora-caption-task">
      <h3 id="lora-caption-task">{t("lora.caption_task")}</h3>
      <fieldset class="ds-layout">
        <legend>{t("lora.caption_source")}</legend>
        <label>
          <input type="radio" name="lora-source" checked={source === "local"} onChange={() => setSource("local")} />
          {t("lora.source_local")}
        </label>
        <label>
          <input type="radio" name="lora-source" checked={source === "openrouter"} onChange={() => setSource("openrouter")} />
          {t("lora.source_openrouter")}
        </label>
      </fieldset>
      {source === "local" ? (
        <LocalModel />
      ) : (
        <>
          <label>
            {t("lora.openrouter_model")}
            <input value={model} spellcheck={false} placeholder={t("lora.openrouter_default")} onInput={(e) => setModel(e.currentTarget.value)} />
          </label>
          {noToken && <p class="ds-warning">{t("lora.openrouter_no_token")}</p>}
        </>
      )}
      <label class="ds-check">
        <input type="checkbox" checked={overwrite} onChange={(e) => setOverwrite(e.currentTarget.checked)} />
        {t("lora.overwrite")}
      </label>
      <div class="ds-row">
        <button
          type="button"
          class="primary"
          disabled={running || start.busy || (!overwrite && lora.uncaptioned.value === 0) || dataset.images.length === 0}
          onClick={() => start.run(() => lora.caption(request()))}
        >
          {overwrite ? t("lora.caption_every") : t("lora.caption_all", { n: lora.uncaptioned.value })}
        </button>
        <button type="button" disabled={running || start.busy || chosenIds.length === 0} onClick={() => start.run(() => lora.caption(request(chosenIds)))}>
          {t("lora.caption_chosen", { n: chosenIds.length })}
        </button>
      </div>
      <Refusal detail={start.failed} />
      <TaskProgress task={task} label={t("lora.caption_progress")} />
    </section>
  );
}

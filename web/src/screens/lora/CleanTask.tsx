// Cleaning the chosen pictures with an edit model on the engine (watermarks,
// logos and text taken out, by default): the model, its state with the build
// that fits this PC and its install followed in the download queue, what the
// model is asked, and the task's progress with cancel. Each picture keeps
// its original, shown beside it with its undo.
import { useEffect, useState } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { LoadStatus } from "../../components/LoadStatus";
import { t } from "../../i18n";
import * as lora from "../../stores/lora/lora";
import { DownloadRows } from "../models/DownloadList";
import { TaskProgress } from "./TaskProgress";
import "../models/models.css";

function ModelState({ state }: { state: lora.CleanState }) {
  const install = useAction();
  return (
    <div class="ds-local">
      {!state.online ? (
        <p class="ds-hint">{t("lora.local_offline")}</p>
      ) : !state.installed ? (
        <>
          <p class="ds-hint">{t("lora.clean_missing", { name: state.name, variant: state.variant })}</p>
          {state.reason && <p class="ds-hint">{state.reason}</p>}
          <button type="button" disabled={install.busy} onClick={() => install.run(() => lora.installClean(state.id))}>
            {t("lora.clean_install", { name: state.name })}
          </button>
        </>
      ) : !state.supported ? (
        <p class="ds-hint">{t("lora.clean_unsupported", { name: state.name })}</p>
      ) : (
        <p class="ds-hint">{t("lora.clean_ready", { name: state.name })}</p>
      )}
      <Refusal detail={install.failed} />
      <DownloadRows list={lora.cleanDownloads.value} label={t("lora.clean_downloads")} />
    </div>
  );
}

export function CleanTask({ dataset }: { dataset: lora.Dataset }) {
  const start = useAction();
  useEffect(() => {
    void lora.editModelsLoad.run();
    void lora.cleanLoad.run();
  }, []);
  const state = lora.cleanState.value;
  const models = lora.editModels.value;
  // What the model is asked; null: the tool's own default.
  const [instruction, setInstruction] = useState<string | null>(null);
  const task = lora.taskOf(dataset, "clean");
  const running = task?.state === "running";
  const chosen = lora.chosen.value;
  const ids = dataset.images.filter((p) => chosen.has(p.id)).map((p) => p.id);
  const asked = instruction ?? state?.instruction ?? "";
  return (
    <section class="ds-task" aria-labelledby="lora-clean-task">
      <h3 id="lora-clean-task">{t("lora.clean_task")}</h3>
      {state === null ? (
        <LoadStatus load={lora.cleanLoad} />
      ) : (
        <>
          <label>
            {t("lora.clean_model")}
            <select value={state.id} onChange={(e) => void lora.cleanLoad.run(e.currentTarget.value)}>
              {!models.some((m) => m.id === state.id) && <option value={state.id}>{state.name}</option>}
              {models.map((m) => (
                <option key={m.id} value={m.id}>
                  {t(m.installed ? "lora.clean_option_installed" : "lora.clean_option", { name: m.name })}
                </option>
              ))}
            </select>
          </label>
          <ModelState state={state} />
          <label>
            {t("lora.clean_instruction")}
            <textarea rows={2} value={asked} onInput={(e) => setInstruction(e.currentTarget.value)} />
          </label>
          <div class="ds-row">
            <button
              type="button"
              class="primary"
              disabled={running || start.busy || ids.length === 0 || !state.ready}
              onClick={() => start.run(() => lora.clean({ ids, model: state.id, instruction: asked }))}
            >
              {t("lora.clean_chosen", { n: ids.length })}
            </button>
          </div>
          {ids.length === 0 && <p class="ds-hint">{t("lora.clean_choose")}</p>}
        </>
      )}
      <Refusal detail={start.failed} />
      <TaskProgress task={task} label={t("lora.clean_progress")} />
    </section>
  );
}

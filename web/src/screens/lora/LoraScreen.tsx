// The LoRA dataset screen: the settings, adding pictures, the export, the
// caption and clean-up tasks, the set with its captions edited in place,
// and the AI agents of this PC that caption it through the MCP endpoint.
import { useEffect } from "preact/hooks";
import { LoadStatus } from "../../components/LoadStatus";
import { t } from "../../i18n";
import * as lora from "../../stores/lora/lora";
import { AddPanel } from "./AddPanel";
import { AgentsPanel } from "./AgentsPanel";
import { CaptionTask } from "./CaptionTask";
import { CleanTask } from "./CleanTask";
import { ExportPanel } from "./ExportPanel";
import { PicturesPanel } from "./PicturesPanel";
import { SettingsPanel } from "./SettingsPanel";
import "../../components/components.css";
import "./lora.css";

export default function LoraScreen() {
  useEffect(() => {
    void lora.datasetLoad.run();
  }, []);
  const dataset = lora.dataset.value;
  return (
    <div class="ds-screen">
      <h1>{t("lora.title")}</h1>
      <p class="ds-hint">{t("lora.intro")}</p>
      {dataset === null ? (
        <LoadStatus load={lora.datasetLoad} />
      ) : (
        <>
          {dataset.damaged && (
            <p class="ds-warning" role="alert">
              {t("lora.damaged", { file: dataset.damaged.kept_as })}
            </p>
          )}
          <div class="ds-columns">
            <SettingsPanel settings={dataset.settings} />
            <div class="ds-stack">
              <AddPanel />
              <ExportPanel settings={dataset.settings} count={dataset.images.length} uncaptioned={lora.uncaptioned.value} />
            </div>
          </div>
          <section class="ds-section" aria-labelledby="lora-tasks">
            <h2 id="lora-tasks">{t("lora.tasks")}</h2>
            <div class="ds-tasks">
              <CaptionTask dataset={dataset} />
              <CleanTask dataset={dataset} />
            </div>
          </section>
          <PicturesPanel dataset={dataset} />
        </>
      )}
      <AgentsPanel />
    </div>
  );
}

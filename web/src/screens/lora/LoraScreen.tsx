// The LoRA dataset screen: the settings, adding pictures, the export, the
// set with its captions edited in place, and the AI agents of this PC that
// caption it through the MCP endpoint.
import { useEffect } from "preact/hooks";
import { LoadStatus } from "../../components/LoadStatus";
import { t } from "../../i18n";
import * as lora from "../../stores/lora";
import { AddPanel } from "./AddPanel";
import { AgentsPanel } from "./AgentsPanel";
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
    <div class="lora">
      <h1>{t("lora.title")}</h1>
      <p class="lora-hint">{t("lora.intro")}</p>
      {dataset === null ? (
        <LoadStatus load={lora.datasetLoad} />
      ) : (
        <>
          <div class="lora-columns">
            <SettingsPanel settings={dataset.settings} />
            <div class="lora-stack">
              <AddPanel />
              <ExportPanel settings={dataset.settings} count={dataset.images.length} />
            </div>
          </div>
          <PicturesPanel dataset={dataset} />
        </>
      )}
      <AgentsPanel />
    </div>
  );
}

// Whether the prompt assistant's local model can run: when it is not
// downloaded, its size and install, with the download followed; said
// beside the assistant, and again where its refusal was shown.
import { useEffect } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { DownloadsOf } from "../../components/DownloadsOf";
import { t } from "../../i18n";
import { installModel, MODEL_GROUP, readiness, readinessLoad } from "../../stores/models/localModel";
import { bytes } from "../../i18n/format";

export function AssistReadiness() {
  const install = useAction();
  useEffect(() => {
    if (readinessLoad.state.peek().state === "idle") void readinessLoad.run();
  }, []);
  const r = readiness.value;
  if (!r?.online || r.ready || !r.file) return null;
  return (
    <div class="assist-readiness">
      <p class="hint">{t("assist.model_missing", { size: bytes(r.file.size) })}</p>
      <button type="button" disabled={install.busy} onClick={() => install.run(installModel)}>
        {t("assist.install_model", { size: bytes(r.file.size) })}
      </button>
      <DownloadsOf group={MODEL_GROUP} />
      <Refusal detail={install.failed} />
    </div>
  );
}

// The generate form beside the canvas: a workflow to choose, then the same
// form as the generate screen's, sent with the canvas in its image slot.
import { Refusal } from "../../components/action";
import { LoadStatus } from "../../components/LoadStatus";
import { t } from "../../i18n";
import { generateFromCanvas } from "../../stores/canvas/canvasGenerate";
import { deliveryRefusal } from "../../stores/canvas/canvasInbox";
import { open, opened, opening, openLoad } from "../../stores/generate/form";
import { listLoad } from "../../stores/generate/workflows";
import { GenerateForm } from "../generate/GenerateForm";
import { useWorkflowList } from "../generate/useWorkflowList";
import "../generate/generate.css";

export function GeneratePanel() {
  const list = useWorkflowList();
  const current = opening.value ?? opened.value?.detail.id ?? "";
  return (
    <div class="canvas-generate" role="region" aria-labelledby="canvas-generate-title">
      <h2 id="canvas-generate-title">{t("canvasai.generate")}</h2>
      <label class="canvas-workflow">
        {t("canvasai.workflow")}
        <select value={current} onChange={(e) => void open(e.currentTarget.value)}>
          {current === "" && <option value="">{t("generate.choose_workflow")}</option>}
          {list.map((w) => (
            <option key={w.id} value={w.id}>
              {w.ready ? w.name : `${w.name} · ${t("generate.missing_models")}`}
            </option>
          ))}
        </select>
      </label>
      <Refusal detail={deliveryRefusal.value} />
      <LoadStatus load={listLoad} />
      <LoadStatus load={openLoad} idleIsLoading={false} />
      {opened.value && <GenerateForm canvas={{ send: generateFromCanvas }} />}
    </div>
  );
}

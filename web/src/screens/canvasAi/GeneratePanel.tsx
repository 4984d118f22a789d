// The generate form beside the canvas: a workflow to choose, then the same
// form as the generate screen's, sent with the canvas in its image slot.
// The workflow, the prompt, the strength, the count and the send lead the
// form and stay in view while the rest of it scrolls.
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

function Workflow({ list }: { list: ReturnType<typeof useWorkflowList> }) {
  const current = opening.value ?? opened.value?.detail.id ?? "";
  return (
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
  );
}

export function GeneratePanel() {
  const list = useWorkflowList();
  return (
    <div class="canvas-generate" role="region" aria-labelledby="canvas-generate-title">
      <h2 id="canvas-generate-title">{t("canvasai.generate")}</h2>
      {!opened.value && <Workflow list={list} />}
      <Refusal detail={deliveryRefusal.value} />
      <LoadStatus load={listLoad} />
      <LoadStatus load={openLoad} idleIsLoading={false} />
      {opened.value && <GenerateForm canvas={{ send: generateFromCanvas, head: <Workflow list={list} /> }} />}
    </div>
  );
}

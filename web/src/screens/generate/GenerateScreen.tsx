// The generate screen: the workflows on the left, the opened one's form
// beside them. The workflow opened last here opens again, with its values.
import { useEffect } from "preact/hooks";
import { Refusal } from "../../components/action";
import { t } from "../../i18n";
import { index, load as loadModels } from "../../stores/modelIndex";
import { lastOpened, open, opened, opening, openRefusal } from "../../stores/form";
import { load, workflows } from "../../stores/workflows";
import { GenerateForm } from "./GenerateForm";
import { WorkflowList } from "./WorkflowList";
import "./generate.css";

export default function GenerateScreen() {
  useEffect(() => {
    if (!index.value) void loadModels().catch(() => undefined);
    void load()
      .then(() => {
        if (opened.value || opening.value) return;
        const list = workflows.value ?? [];
        const last = lastOpened();
        const first = list.find((w) => w.id === last) ?? list.find((w) => w.ready);
        if (first) return open(first.id);
      })
      .catch(() => undefined);
  }, []);
  const refusal = openRefusal.value;
  return (
    <div class="generate">
      <h1>{t("generate.title")}</h1>
      <div class="generate-layout">
        <WorkflowList />
        <div class="generate-main">
          <Refusal detail={refusal} />
          {opened.value ? <GenerateForm /> : !refusal && <p class="screen-note">{opening.value ? t("common.loading") : t("generate.choose_workflow")}</p>}
        </div>
      </div>
    </div>
  );
}

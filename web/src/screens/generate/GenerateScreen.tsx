// The generate screen: the workflows on the left, the opened one's form
// beside them and its results on the right, each scrolling on its own so
// that the results stay in view from 1024 px on. The workflow opened last
// here opens again, with its values, as soon as the list has it: also when
// the engine comes back after the page found it offline. While the engine
// is away the form stays, with the engine's state and what to do.
import { useEffect } from "preact/hooks";
import { LoadStatus } from "../../components/LoadStatus";
import { t } from "../../i18n";
import { opened, openLoad } from "../../stores/generate/form";
import { indexLoad } from "../../stores/models/modelIndex";
import { engine } from "../../stores/shared/status";
import { engineView } from "../status/engineView";
import { GenerateForm } from "./GenerateForm";
import { Results } from "./Results";
import { useWorkflowList } from "./useWorkflowList";
import { WorkflowList } from "./WorkflowList";
import "./generate.css";

// The engine's state where the form is, while the engine is offline.
function EngineAway() {
  const e = engine.value;
  if (!e || e.online) return null;
  const v = engineView(e);
  return (
    <div class="generate-engine" role="status">
      <p>
        <strong>{v.label}</strong>
        {v.detail && ` · ${v.detail}`}
      </p>
      {v.hint && <p>{t(v.hint)}</p>}
    </div>
  );
}

export default function GenerateScreen() {
  useEffect(() => {
    if (indexLoad.state.peek().state === "idle") void indexLoad.run();
  }, []);
  useWorkflowList();
  const away = engine.value?.online === false;
  return (
    <div class="generate">
      <h1>{t("generate.title")}</h1>
      <div class="generate-layout">
        <WorkflowList />
        <div class="generate-main">
          <EngineAway />
          {!(away && !opened.value) && <LoadStatus load={openLoad} idleIsLoading={false} />}
          {opened.value ? <GenerateForm /> : !away && openLoad.state.value.state === "idle" && <p class="screen-note">{t("generate.choose_workflow")}</p>}
        </div>
        <Results />
      </div>
    </div>
  );
}

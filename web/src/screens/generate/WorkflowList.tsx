// The workflows to choose from, each saying whether it is ready or what it
// misses (engine nodes or model files). The built-in ones are listed only
// while the engine is online.
import { Loaded } from "../../components/LoadStatus";
import { t } from "../../i18n";
import { open, opened, opening } from "../../stores/generate/form";
import { engineOnline } from "../../stores/shared/status";
import { listLoad, workflows, type WorkflowEntry } from "../../stores/generate/workflows";

function state(w: WorkflowEntry): string {
  if (w.ready) return t("generate.ready");
  return w.missing_nodes ? t("generate.missing_nodes") : t("generate.missing_models");
}

export function WorkflowList() {
  const list = workflows.value;
  const current = opening.value ?? opened.value?.detail.id;
  return (
    <nav class="workflows" aria-label={t("generate.workflows")}>
      <h2>{t("generate.workflows")}</h2>
      <Loaded load={listLoad}>
        {() =>
          list.length === 0 ? (
            <p class="screen-note">{engineOnline.value === false ? t("generate.no_workflows_offline") : t("generate.no_workflows")}</p>
          ) : (
            <ul>
              {list.map((w) => (
                <li key={w.id}>
                  <button
                    type="button"
                    class="workflow"
                    aria-current={w.id === current ? "true" : undefined}
                    data-ready={w.ready}
                    onClick={() => void open(w.id)}
                  >
                    <span class="workflow-name">{w.name}</span>
                    <span class="workflow-state">{state(w)}</span>
                  </button>
                </li>
              ))}
            </ul>
          )
        }
      </Loaded>
    </nav>
  );
}

// The models to choose from, in the server's groups: a whole body becomes
// the scene's body, a body part is added beside it. With no model
// installed it says where the folder is and what goes in it.
import { useState } from "preact/hooks";
import { Loaded } from "../../components/LoadStatus";
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import { addPart, chooseBody } from "../../stores/view3d/edits";
import { groups, isPart, models, modelsDir, modelsLoad, thumbUrl, type Model3d } from "../../stores/view3d/models";
import { scene } from "../../stores/view3d/scene";
import { pathOf } from "../../view3d/sceneRecord";

function Picture({ model }: { model: Model3d }) {
  const [missing, setMissing] = useState(false);
  if (missing)
    return (
      <span class="v3d-placeholder" aria-hidden="true">
        {model.name.slice(0, 1).toUpperCase()}
      </span>
    );
  return <img src={thumbUrl(model.path)} alt="" onError={() => setMissing(true)} />;
}

function Empty() {
  return (
    <div class="v3d-empty">
      <p>{t("view3d.no_models")}</p>
      <p>
        {t("view3d.models_dir")} <code>{modelsDir.value}</code>
      </p>
      <p>{t("view3d.models_what")}</p>
    </div>
  );
}

export function Picker() {
  const action = useAction();
  const s = scene.value;
  const current = s.model3d ? pathOf(s.model3d) : null;
  const [open, setOpen] = useState(current === null);
  return (
    <section class="v3d-panel" aria-labelledby="v3d-models">
      <h2 id="v3d-models">
        <button type="button" class="v3d-fold" aria-expanded={open || current === null} onClick={() => setOpen(!open)}>
          {t("view3d.models")}
        </button>
      </h2>
      {(open || current === null) && (
        <Loaded load={modelsLoad}>
          {() =>
            models.value.length === 0 ? (
              <Empty />
            ) : (
              <>
                {groups(models.value).map((g) => (
                  <div key={g.group} class="v3d-group" role="group" aria-label={g.group}>
                    <h3>{g.group}</h3>
                    <ul class="v3d-models">
                      {g.models.map((m) => {
                        const part = isPart(m);
                        return (
                          <li key={m.path}>
                            <button
                              type="button"
                              class="v3d-model"
                              aria-pressed={!part && m.path === current}
                              aria-label={part ? t("view3d.add_part", { name: m.name }) : t("view3d.show_body", { name: m.name })}
                              disabled={action.busy || (part && current === null)}
                              onClick={() => action.run(async () => (part ? addPart(m.path) : chooseBody(m.path)))}
                            >
                              <Picture model={m} />
                              <span>{m.name}</span>
                            </button>
                          </li>
                        );
                      })}
                    </ul>
                  </div>
                ))}
                <Refusal detail={action.failed} />
              </>
            )
          }
        </Loaded>
      )}
    </section>
  );
}

// The results of the generations sent from the canvas, over the drawing as
// they finish: choose one, several or none, and place them as layers
// (each named from its prompt's first words and its seed); "place and keep
// generating" leaves the strip open with the rest.
import { useState } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import { dismiss, nameOf, place, results } from "../../stores/canvas/canvasGenerate";
import { thumbUrl } from "../../stores/library/library";

export function ResultsStrip() {
  const action = useAction();
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const list = results.value;
  if (list.length === 0) return null;
  // Only what is still in the strip counts as chosen.
  const picked = new Set(list.filter((i) => chosen.has(i.id)).map((i) => i.id));
  const toggle = (id: string) => {
    const next = new Set(picked);
    if (!next.delete(id)) next.add(id);
    setChosen(next);
  };
  const put = (keep: boolean) =>
    action.run(
      () => place(picked, keep),
      () => setChosen(new Set()),
    );
  return (
    <section class="canvas-results" aria-label={t("canvasai.results")}>
      <ul>
        {list.map((item) => {
          const name = nameOf(item);
          return (
            <li key={item.id}>
              <button type="button" aria-pressed={picked.has(item.id)} aria-label={t("canvasai.choose_result", { name })} onClick={() => toggle(item.id)}>
                <img src={thumbUrl(item.id)} alt="" />
              </button>
            </li>
          );
        })}
      </ul>
      <div class="canvas-results-actions">
        <button type="button" class="primary" disabled={action.busy || picked.size === 0} onClick={() => put(false)}>
          {t("canvasai.place", { n: picked.size })}
        </button>
        <button type="button" disabled={action.busy || picked.size === 0} onClick={() => put(true)}>
          {t("canvasai.place_keep")}
        </button>
        <button type="button" disabled={action.busy} onClick={dismiss}>
          {t("canvasai.close_results")}
        </button>
      </div>
      <Refusal detail={action.failed} />
    </section>
  );
}

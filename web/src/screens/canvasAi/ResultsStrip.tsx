// The results of the generations sent from the canvas, over the canvas as
// they finish; choosing one places it as a new layer.
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import { dismiss, place, results } from "../../stores/canvas/canvasGenerate";
import { thumbUrl } from "../../stores/library/library";

export function ResultsStrip() {
  const action = useAction();
  const list = results.value;
  if (list.length === 0) return null;
  return (
    <section class="canvas-results" aria-label={t("canvasai.results")}>
      <ul>
        {list.map((item, i) => (
          <li key={item.id}>
            <button type="button" disabled={action.busy} onClick={() => action.run(() => place(item, t("canvasai.result_layer", { n: i + 1 })))}>
              <img src={thumbUrl(item.id)} alt={t("canvasai.place_result", { n: i + 1 })} />
            </button>
          </li>
        ))}
      </ul>
      <button type="button" onClick={dismiss}>
        {t("canvasai.close_results")}
      </button>
      <Refusal detail={action.failed} />
    </section>
  );
}

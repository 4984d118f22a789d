// Ideas: 1 to 8 quick sketches of the canvas with the fast-mode prompt,
// each shown as it arrives; one kept goes into the library and onto the
// canvas as a layer.
import { useState } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import * as canvas from "../../stores/canvas/canvas";
import { ideaUrl, ideas, ideasToCome, keepIdea, liveParams, MAX_IDEAS, MIN_IDEAS, requestIdeas } from "../../stores/canvas/fast";

export function IdeasPanel() {
  const [count, setCount] = useState(4);
  const [kept, setKept] = useState<ReadonlySet<string>>(new Set());
  const ask = useAction();
  const keep = useAction();
  const frame = canvas.frame.value;
  const list = ideas.value;
  const toCome = ideasToCome.value;
  const prompt = liveParams.value.prompt;

  const send = () =>
    ask.run(async () => {
      setKept(new Set());
      await requestIdeas(prompt, count, await canvas.flattenPng(), { width: frame.w, height: frame.h });
    });
  const take = (id: string, n: number) =>
    keep.run(async () => {
      const item = await keepIdea(id);
      await canvas.addLibraryLayer(item.id, t("fast.idea_layer", { n }));
      setKept(new Set([...kept, id]));
    });

  return (
    <section class="fast-ideas" aria-labelledby="fast-ideas-title">
      <h3 id="fast-ideas-title">{t("fast.ideas")}</h3>
      <label>
        {t("fast.prompt")}
        <textarea value={prompt} rows={2} onInput={(e) => (liveParams.value = { ...liveParams.value, prompt: e.currentTarget.value })} />
      </label>
      <div class="fast-row">
        <label>
          {t("fast.idea_count")}
          <input type="number" min={MIN_IDEAS} max={MAX_IDEAS} step={1} value={count} onInput={(e) => setCount(Number(e.currentTarget.value) || MIN_IDEAS)} />
        </label>
        <button type="button" disabled={ask.busy || toCome > 0} onClick={send}>
          {t("fast.make_ideas")}
        </button>
      </div>
      <Refusal detail={ask.failed} />
      {(list.length > 0 || toCome > 0) && (
        <ul class="fast-idea-list" aria-label={t("fast.idea_list")}>
          {list.map((id, i) => (
            <li key={id}>
              <img src={ideaUrl(id)} alt={t("fast.idea", { n: i + 1 })} />
              {kept.has(id) ? (
                <span>{t("fast.kept")}</span>
              ) : (
                <button type="button" disabled={keep.busy} onClick={() => take(id, i + 1)}>
                  {t("fast.keep", { n: i + 1 })}
                </button>
              )}
            </li>
          ))}
          {Array.from({ length: toCome }, (_, i) => (
            <li key={`coming-${i}`} class="fast-idea-coming" aria-label={t("fast.idea_coming")} />
          ))}
        </ul>
      )}
      <Refusal detail={keep.failed} />
    </section>
  );
}

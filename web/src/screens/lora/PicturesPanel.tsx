// The set: how many pictures and how many lack a caption, the choice of all
// or none for a task, emptying the set (asked once more), and the pictures
// in their order with their captions.
import { Confirmed } from "../../components/Confirmed";
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import * as lora from "../../stores/lora/lora";
import { PictureCard } from "./PictureCard";

export function PicturesPanel({ dataset }: { dataset: lora.Dataset }) {
  const empty = useAction();
  const images = dataset.images;
  const resolution = lora.family.value?.resolution ?? null;
  const chosen = lora.chosen.value;
  return (
    <section class="ds-section ds-pictures" aria-labelledby="lora-pictures">
      <div class="section-head">
        <h2 id="lora-pictures">{t("lora.pictures")}</h2>
        <span>{t("lora.count", { n: images.length, limit: dataset.limits.images })}</span>
        {lora.uncaptioned.value > 0 && <span class="ds-uncaptioned">{t("lora.uncaptioned", { n: lora.uncaptioned.value })}</span>}
      </div>
      {images.length === 0 ? (
        <p class="screen-note">{t("lora.empty")}</p>
      ) : (
        <>
          <div class="ds-row" role="toolbar" aria-label={t("lora.choice")}>
            <span>{t("lora.chosen", { n: chosen.size })}</span>
            <button type="button" onClick={() => lora.setChosen(images.map((p) => p.id))}>
              {t("lora.choose_all")}
            </button>
            <button type="button" disabled={chosen.size === 0} onClick={() => lora.setChosen([])}>
              {t("lora.choose_none")}
            </button>
            <Confirmed
              label={t("lora.empty_set")}
              question={t("lora.empty_question")}
              yes={t("lora.empty_confirm")}
              busy={empty.busy}
              onYes={() => empty.run(lora.clear)}
            />
            <Refusal detail={empty.failed} />
          </div>
          <ul class="ds-grid" aria-label={t("lora.pictures")}>
            {images.map((p, i) => (
              <PictureCard key={p.id} picture={p} index={i} resolution={resolution} limit={dataset.limits.caption_chars} trigger={dataset.settings.trigger} />
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

// A cleaned picture: after and before its clean-up, side by side, and the
// undo that brings the original back.
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import * as lora from "../../stores/lora/lora";

export function CleanedView({ picture, n }: { picture: lora.Picture; n: number }) {
  const undo = useAction();
  return (
    <>
      <div class="ds-card-picture ds-cleaned">
        <figure>
          <img src={lora.thumbUrl(picture)} alt={t("lora.after", { n })} loading="lazy" width={picture.width} height={picture.height} />
          <figcaption>{t("lora.after_label")}</figcaption>
        </figure>
        <figure>
          <img src={lora.originalUrl(picture)} alt={t("lora.before", { n })} loading="lazy" width={picture.original?.width} height={picture.original?.height} />
          <figcaption>{t("lora.before_label")}</figcaption>
        </figure>
      </div>
      <button type="button" disabled={undo.busy} aria-label={t("lora.undo_clean_one", { n })} onClick={() => undo.run(() => lora.undoClean(picture.id))}>
        {t("lora.undo_clean")}
      </button>
      <Refusal detail={undo.failed} />
    </>
  );
}

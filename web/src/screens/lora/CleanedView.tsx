// A cleaned picture: after and before its clean-up, side by side.
import { t } from "../../i18n";
import * as lora from "../../stores/lora";

export function CleanedView({ picture, n }: { picture: lora.Picture; n: number }) {
  return (
    <div class="ds-cleaned">
      <figure>
        <img src={lora.thumbUrl(picture)} alt={t("lora.after", { n })} loading="lazy" width={picture.width} height={picture.height} />
        <figcaption>{t("lora.after_label")}</figcaption>
      </figure>
      <figure>
        <img src={lora.originalUrl(picture)} alt={t("lora.before", { n })} loading="lazy" width={picture.original?.width} height={picture.original?.height} />
        <figcaption>{t("lora.before_label")}</figcaption>
      </figure>
    </div>
  );
}

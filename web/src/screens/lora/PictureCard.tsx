// One picture of the set: its thumbnail and size, a warning when it is
// smaller than its training bucket, its choice for a task, its removal,
// and its caption edited in place. A caption is saved on its own when the
// field is left; Tab goes on to the next picture's caption, Escape takes the
// edit back. A caption that comes from elsewhere (an agent, a task) shows at
// once unless this one is being edited. A caption without the trigger word
// in front says that the export adds it.
import { useState } from "preact/hooks";
import { Refusal, useAction } from "../../components/action";
import { t } from "../../i18n";
import * as lora from "../../stores/lora/lora";
import { CleanedView } from "./CleanedView";

/** The caption field of the picture at `index`. */
export const captionId = (index: number) => `lora-caption-${index}`;

export function PictureCard({
  picture,
  index,
  resolution,
  limit,
  trigger,
}: {
  picture: lora.Picture;
  index: number;
  resolution: number | null;
  limit: number;
  trigger: string;
}) {
  const save = useAction();
  const drop = useAction();
  // The text being edited; null while the field shows the saved caption.
  const [draft, setDraft] = useState<string | null>(null);
  const n = index + 1;
  const text = draft ?? picture.caption;
  // The server counts characters, not UTF-16 units.
  const length = Array.from(text).length;
  const field = captionId(index);
  const bucket = resolution !== null ? lora.enlargedTo(picture, resolution) : null;

  const commit = () => {
    if (draft === null) return;
    if (draft === picture.caption) {
      setDraft(null);
      return;
    }
    const sent = draft;
    // What was typed while it was saved stays an edit.
    save.run(
      () => lora.setCaption(picture.id, sent),
      () => setDraft((d) => (d === sent ? null : d)),
    );
  };

  return (
    <li class="ds-card" data-captioned={picture.caption !== ""}>
      {picture.cleaned ? (
        <CleanedView picture={picture} n={n} />
      ) : (
        <div class="ds-card-picture">
          <img src={lora.thumbUrl(picture)} alt={t("lora.picture", { n })} loading="lazy" width={picture.width} height={picture.height} />
        </div>
      )}
      <div class="ds-card-tools">
        <label class="ds-choose">
          <input type="checkbox" checked={lora.chosen.value.has(picture.id)} onChange={(e) => lora.toggleChosen(picture.id, e.currentTarget.checked)} />
          <span class="visually-hidden">{t("lora.choose", { n })}</span>
        </label>
        <span class="ds-size">{t("lora.size", { w: picture.width, h: picture.height })}</span>
        <button
          type="button"
          class="ds-remove"
          disabled={drop.busy}
          aria-label={t("lora.remove_one", { n })}
          onClick={() => drop.run(() => lora.remove(picture.id))}
        >
          {t("lora.remove")}
        </button>
      </div>
      {bucket && <p class="ds-warning">{t("lora.too_small", { w: bucket.width, h: bucket.height })}</p>}
      <label class="ds-caption-label" for={field}>
        {t("lora.caption_of", { n })}
      </label>
      <textarea
        id={field}
        class="ds-caption"
        rows={3}
        value={text}
        aria-describedby={`${field}-state`}
        aria-invalid={save.failed !== null}
        onInput={(e) => setDraft(e.currentTarget.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === "Escape" && draft !== null) {
            e.preventDefault();
            setDraft(null);
          } else if (e.key === "Tab" && !e.shiftKey && !e.altKey && !e.ctrlKey && !e.metaKey) {
            const next = document.getElementById(captionId(index + 1));
            if (next) {
              e.preventDefault();
              next.focus();
            }
          }
        }}
      />
      <p class="ds-caption-state" id={`${field}-state`}>
        {text === "" ? <span class="ds-uncaptioned">{t("lora.no_caption")}</span> : null}
        {text.trim() !== "" && !lora.beginsWithTrigger(text, trigger) && (
          <span class="ds-trigger-added">{t("lora.trigger_added", { trigger: trigger.trim() })}</span>
        )}
        <span class="ds-length" data-over={length > limit}>
          {t("lora.length", { n: length, limit })}
        </span>
        {save.busy && <span>{t("lora.saving")}</span>}
        {!save.busy && draft !== null && draft !== picture.caption && <span>{t("lora.unsaved")}</span>}
      </p>
      <Refusal detail={save.failed ?? drop.failed} />
    </li>
  );
}

// The item view: the picture in full beside its generation parameters,
// with favourite, use again, download, delete (after a confirmation), and
// the previous and next items of the grid (also by the arrow keys).
import { useEffect, useRef, useState } from "preact/hooks";
import { t } from "../../i18n";
import { reuseItem } from "../../stores/generate/form";
import * as library from "../../stores/library/library";
import type { FullItem } from "../../stores/library/library";
import { paramsOf } from "./params";
import { Refusal, useAction } from "../../components/action";
import { LoadStatus } from "../../components/LoadStatus";
import { OpenOnCanvas } from "../../components/OpenOnCanvas";
import { Confirmed } from "../../components/Confirmed";

function neighbour(item: FullItem, step: number): string | null {
  const list = library.items.value;
  const at = list.findIndex((i) => i.id === item.id);
  return at < 0 ? null : (list[at + step]?.id ?? null);
}

export function ItemView({ item }: { item: FullItem }) {
  const dialog = useRef<HTMLDialogElement>(null);
  const [copied, setCopied] = useState<boolean | null>(null);
  const action = useAction();
  const previous = neighbour(item, -1);
  const next = neighbour(item, 1);

  useEffect(() => {
    const el = dialog.current;
    if (el && !el.open) el.showModal();
    return () => el?.close();
  }, []);
  useEffect(() => {
    setCopied(null);
  }, [item.id]);

  const go = (id: string | null) => {
    if (id) void library.open(id);
  };

  return (
    <dialog
      ref={dialog}
      class="item-view"
      aria-labelledby="item-view-title"
      onCancel={(e) => {
        e.preventDefault();
        library.close();
      }}
      onKeyDown={(e) => {
        if (e.target instanceof HTMLInputElement || e.target instanceof HTMLTextAreaElement) return;
        if (e.key === "ArrowLeft") go(previous);
        else if (e.key === "ArrowRight") go(next);
      }}
    >
      <div class="item-picture">
        <img src={library.imageUrl(item.id)} width={item.width} height={item.height} alt={item.prompt ?? t("library.untitled")} />
      </div>
      <aside class="item-side">
        <header class="item-head">
          <h2 id="item-view-title">{item.kind === "upload" ? t("library.kind_upload") : t("library.kind_generation")}</h2>
          <button type="button" onClick={() => library.close()}>
            {t("library.close")}
          </button>
        </header>
        <dl class="item-params" aria-label={t("library.params")}>
          {paramsOf(item).map((p) => (
            <div key={p.label}>
              <dt>{p.label}</dt>
              <dd>{p.text}</dd>
            </div>
          ))}
        </dl>
        <div class="item-actions">
          <button type="button" aria-pressed={item.favorite} onClick={() => action.run(() => library.setFavorite(item.id, !item.favorite))}>
            <span aria-hidden="true">{item.favorite ? "★ " : "☆ "}</span>
            {t("library.favorite")}
          </button>
          {item.workflow_id && (
            <button type="button" class="primary" onClick={() => action.run(() => reuseItem(item))}>
              {t("library.use_again")}
            </button>
          )}
          <OpenOnCanvas itemId={item.id} onOpen={() => library.close()} />
          <button type="button" onClick={() => action.run(() => library.downloadPicture(item.id))}>
            {t("library.download")}
          </button>
          <button type="button" onClick={() => action.run(async () => setCopied(await library.copyPicture(item.id)))}>
            {t("library.copy")}
          </button>
          <Confirmed
            key={item.id}
            label={t("library.delete")}
            question={t("library.delete_question")}
            yes={t("library.delete_confirm")}
            busy={action.busy}
            onYes={() => action.run(() => library.remove(item.id))}
          />
        </div>
        <Refusal detail={action.failed} />
        <LoadStatus load={library.itemLoad} idleIsLoading={false} />
        {copied !== null && <p role="status">{copied ? t("library.copied") : t("library.copy_failed")}</p>}
        <nav class="item-steps" aria-label={t("library.steps")}>
          <button type="button" disabled={!previous} onClick={() => go(previous)}>
            ← {t("library.previous")}
          </button>
          <button type="button" disabled={!next} onClick={() => go(next)}>
            {t("library.next")} →
          </button>
        </nav>
      </aside>
    </dialog>
  );
}

// A dialog that picks one picture of the library: the library's items as
// thumbnails (the store's, loaded here when no screen has loaded them yet;
// its events keep them current); choosing one closes it. It says "empty"
// only once the library has answered.
import { useEffect, useRef } from "preact/hooks";
import { t } from "../i18n";
import { LoadStatus } from "./LoadStatus";
import { filters, firstLoad, items, load, thumbUrl } from "../stores/library/library";

interface Props {
  title: string;
  onPick: (itemId: string) => void;
  onClose: () => void;
}

export function LibraryPicker({ title, onPick, onClose }: Props) {
  const dialog = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    dialog.current?.showModal();
    if (filters.value === null) void load();
  }, []);
  const list = items.value;
  return (
    <dialog ref={dialog} class="picker" aria-label={title} onClose={onClose}>
      <header class="picker-head">
        <h2>{title}</h2>
        <button type="button" onClick={() => dialog.current?.close()}>
          {t("generate.close")}
        </button>
      </header>
      {firstLoad.state.value.state !== "ready" ? (
        <LoadStatus load={firstLoad} />
      ) : list.length === 0 ? (
        <p class="screen-note">{t("generate.library_empty")}</p>
      ) : (
        <ul class="picker-grid">
          {list.map((item) => (
            <li key={item.id}>
              <button
                type="button"
                class="picker-item"
                onClick={() => {
                  onPick(item.id);
                  dialog.current?.close();
                }}
              >
                <img src={thumbUrl(item.id)} alt={item.prompt || item.id} loading="lazy" />
              </button>
            </li>
          ))}
        </ul>
      )}
    </dialog>
  );
}

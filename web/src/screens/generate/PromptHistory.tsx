// This device's last prompts in a dialog: searchable, one click puts a
// prompt in the form. It opens with the focus in its search field; the
// arrow keys go from there into the list and along it.
import { useEffect, useRef, useState } from "preact/hooks";
import { t } from "../../i18n";
import { history, matching } from "../../stores/generate/promptHistory";
import { setValue } from "../../stores/generate/form";

export function PromptHistory({ onClose }: { onClose: () => void }) {
  const dialog = useRef<HTMLDialogElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const [query, setQuery] = useState("");
  useEffect(() => {
    dialog.current?.showModal();
    search.current?.focus();
  }, []);
  // ArrowDown and ArrowUp move the focus one step along the search field
  // and the prompts.
  const step = (e: KeyboardEvent) => {
    const by = { ArrowDown: 1, ArrowUp: -1 }[e.key];
    if (by === undefined) return;
    const stops = [search.current, ...(dialog.current?.querySelectorAll<HTMLButtonElement>(".prompt-history-list button") ?? [])];
    const at = stops.findIndex((el) => el === document.activeElement);
    if (at < 0) return;
    e.preventDefault();
    stops[Math.min(Math.max(at + by, 0), stops.length - 1)]?.focus();
  };
  const found = matching(history.value, query);
  return (
    <dialog ref={dialog} class="picker" aria-label={t("history.title")} onClose={onClose} onKeyDown={step}>
      <header class="picker-head">
        <h2>{t("history.title")}</h2>
        <button type="button" onClick={() => dialog.current?.close()}>
          {t("generate.close")}
        </button>
      </header>
      <input
        ref={search}
        type="search"
        aria-label={t("history.search")}
        placeholder={t("history.search")}
        value={query}
        onInput={(e) => setQuery(e.currentTarget.value)}
        onKeyDown={(e) => {
          // The dialog stands inside the generate form: Enter is no submit here.
          if (e.key === "Enter") e.preventDefault();
        }}
      />
      {history.value.length === 0 ? (
        <p class="screen-note">{t("history.empty")}</p>
      ) : found.length === 0 ? (
        <p class="screen-note">{t("history.none_found")}</p>
      ) : (
        <ul class="prompt-history-list">
          {found.map((p) => (
            <li key={p}>
              <button
                type="button"
                onClick={() => {
                  setValue("prompt", p);
                  dialog.current?.close();
                }}
              >
                {p}
              </button>
            </li>
          ))}
        </ul>
      )}
    </dialog>
  );
}

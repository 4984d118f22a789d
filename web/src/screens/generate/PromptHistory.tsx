// This device's last prompts in a dialog: searchable, one click puts a
// prompt in the form.
import { useEffect, useRef, useState } from "preact/hooks";
import { t } from "../../i18n";
import { history, matching } from "../../stores/generate/promptHistory";
import { setValue } from "../../stores/generate/form";

export function PromptHistory({ onClose }: { onClose: () => void }) {
  const dialog = useRef<HTMLDialogElement>(null);
  const [query, setQuery] = useState("");
  useEffect(() => dialog.current?.showModal(), []);
  const found = matching(history.value, query);
  return (
    <dialog ref={dialog} class="picker" aria-label={t("history.title")} onClose={onClose}>
      <header class="picker-head">
        <h2>{t("history.title")}</h2>
        <button type="button" onClick={() => dialog.current?.close()}>
          {t("generate.close")}
        </button>
      </header>
      <input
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

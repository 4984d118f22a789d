// What the selected pictures can have done to them: a ZIP of them, into the
// LoRA dataset, or the selection cleared; a refusal of either is shown here.
import { useEffect, useState } from "preact/hooks";
import { t } from "../../i18n";
import * as library from "../../stores/library/library";
import * as lora from "../../stores/lora/lora";
import { Refusal, useAction } from "../../components/action";
import { showScreen } from "../../stores/shared/navigation";

export function SelectionBar() {
  const action = useAction();
  const [added, setAdded] = useState<number | null>(null);
  const ids = library.selected.value;
  // What was added is told until the selection changes.
  useEffect(() => setAdded(null), [ids]);
  if (ids.size === 0) return null;
  return (
    <div class="selection" role="toolbar" aria-label={t("library.selection")}>
      <span>{t("library.selected", { n: ids.size })}</span>
      <button type="button" class="primary" disabled={action.busy} onClick={() => action.run(() => library.downloadZip([...ids]))}>
        {t("library.download_zip")}
      </button>
      <button
        type="button"
        disabled={action.busy}
        onClick={() => {
          setAdded(null);
          // The grid's order, newest first, as the person sees it.
          const order = library.items.value.filter((i) => ids.has(i.id)).map((i) => i.id);
          action.run(async () => setAdded(await lora.addFromLibrary(order)));
        }}
      >
        {t("library.to_lora")}
      </button>
      <button type="button" onClick={() => library.setSelected([])}>
        {t("library.clear_selection")}
      </button>
      {added !== null && (
        <span role="status">
          {t("library.added_to_lora", { n: added })}{" "}
          <button type="button" onClick={() => showScreen("lora")}>
            {t("library.open_lora")}
          </button>
        </span>
      )}
      <Refusal detail={action.failed} />
    </div>
  );
}

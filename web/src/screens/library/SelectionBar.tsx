// What the selected pictures can have done to them: a ZIP of them, or the
// selection cleared; a refusal of the ZIP is shown here.
import { t } from "../../i18n";
import * as library from "../../stores/library";
import { Refusal, useAction } from "../../components/action";

export function SelectionBar() {
  const action = useAction();
  const ids = library.selected.value;
  if (ids.size === 0) return null;
  return (
    <div class="selection" role="toolbar" aria-label={t("library.selection")}>
      <span>{t("library.selected", { n: ids.size })}</span>
      <button type="button" class="primary" disabled={action.busy} onClick={() => action.run(() => library.downloadZip([...ids]))}>
        {t("library.download_zip")}
      </button>
      <button type="button" onClick={() => library.setSelected([])}>
        {t("library.clear_selection")}
      </button>
      <Refusal detail={action.failed} />
    </div>
  );
}

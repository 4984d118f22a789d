// The edit mode switch of a built-in preset that edits by the picture.
import { t } from "../../i18n";
import { editMode, setEditMode } from "../../stores/generate/editMode";
import { opened } from "../../stores/generate/form";

export function EditMode() {
  if (!opened.value?.schema.preset?.supports_edit) return null;
  return (
    <label class="toggle edit-mode">
      <input type="checkbox" checked={editMode.value} aria-describedby="edit-mode-hint" onChange={(e) => setEditMode(e.currentTarget.checked)} />
      {t("edit.mode")}
      <span id="edit-mode-hint" class="hint">
        {t("edit.hint")}
      </span>
    </label>
  );
}

// The native edit mode of a built-in preset whose family edits by the
// picture (`schema.preset.supports_edit`): the model takes the canvas as a
// reference and remakes it by the prompt instead of re-noising it.
import { signal } from "@preact/signals";

export const editMode = signal(false);

export function setEditMode(on: boolean): void {
  editMode.value = on;
}

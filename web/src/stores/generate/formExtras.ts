// The parts of a generate request that the preset's own controls add:
// the control units and style references with their pictures, the Krea 2
// controls and the edit mode, each only where the opened workflow has it.
import { t } from "../../i18n";
import { units } from "./controls";
import { editMode } from "./editMode";
import { controlsPart, kreaPart, unitProblems } from "./generateExtras";
import type { GeneratePayload } from "./jobs";
import { krea, styleRefs } from "./krea";
import type { Opened } from "./form";

export interface Extras {
  payload: Pick<GeneratePayload, "controls" | "krea" | "edit_mode">;
  pictures: Map<string, Blob>;
}

const isKrea = (o: Opened) => o.schema.preset?.family === "krea2";

/** Why a unit or a style reference cannot be sent, by its field. */
export function extrasProblems(o: Opened): Record<string, string> {
  const words = { picture: t("controls.need_picture"), order: t("controls.start_after_end") };
  return unitProblems(o.schema.control ? units.value : [], isKrea(o) ? styleRefs.value : [], words);
}

export function extrasOf(o: Opened): Extras {
  const { controls, pictures } = controlsPart(o.schema.control ? units.value : [], isKrea(o) ? styleRefs.value : []);
  const payload: Extras["payload"] = {};
  if (controls.length > 0) payload.controls = controls;
  if (isKrea(o)) payload.krea = { ...kreaPart(krea.value) };
  if (o.schema.preset?.supports_edit && editMode.value) payload.edit_mode = true;
  return { payload, pictures };
}

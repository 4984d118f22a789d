// Which of the engine's checkpoints fast mode offers as its own model: the
// ones the model index holds as SD 1.5, the family its graphs are made for.
import type { ModelRecord } from "../models/modelIndex";

/** The family fast mode's own model must be of. */
export const FAST_FAMILY = "sd15";

// A file's name below its folder, with the engine's separators as the
// index writes them.
const key = (name: string) => name.replaceAll("\\", "/");

/** `checkpoints` (the engine's names) that `models` (the index's main
 * models) hold as SD 1.5 checkpoints, in their order. A name the index does
 * not know yet, or knows without a family, is left out. */
export function sd15Checkpoints(checkpoints: readonly string[], models: readonly Pick<ModelRecord, "name" | "folder" | "family">[]): string[] {
  const sd15 = new Set(models.filter((m) => m.folder === "checkpoints" && m.family === FAST_FAMILY).map((m) => key(m.name)));
  return checkpoints.filter((c) => sd15.has(key(c)));
}

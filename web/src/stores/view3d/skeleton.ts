// The skeleton mode: the model's own rig edited, each joint's anchor moved
// (`offset`) and its skin entries replaced, then saved into its metadata
// with PUT /api/models3d/skeleton, which backs the old file up. The page
// shows the backup's name and takes the metadata afresh.
import { signal } from "@preact/signals";
import { answer, api, Refused } from "../../api/client";
import { t } from "../../i18n";
import type { ModelMeta } from "../../view3d/modelMeta";
import type { Vec3 } from "../../view3d/sceneRecord";

export const editingSkeleton = signal(false);
/** Joint id to its anchor offset, as edited. */
export const anchorDraft = signal<Record<string, Vec3>>({});
/** Skin part name to its entry, as edited. */
export const skinDraft = signal<Record<string, string>>({});
/** The backup the last save made, in the body-model folder. */
export const backup = signal<string | null>(null);

/** Starts editing from the model's metadata (or stops). */
export function editSkeleton(meta: ModelMeta | null): void {
  editingSkeleton.value = meta !== null;
  anchorDraft.value = meta ? Object.fromEntries(meta.joints.map((j) => [j.id, j.offset])) : {};
  skinDraft.value = meta ? { ...meta.skin } : {};
  backup.value = null;
}

export function moveAnchor(id: string, offset: Vec3): void {
  anchorDraft.value = { ...anchorDraft.value, [id]: offset };
}

export function setSkin(name: string, entry: string): void {
  skinDraft.value = { ...skinDraft.value, [name]: entry };
}

/** Saves the edits of the model at `path`; resolves with its metadata
 * afresh (through `reload`) once stored. Throws the refusal in the page's
 * words (a model or metadata file no longer in the folder), the server's
 * beside them. */
export async function saveSkeleton(path: string, reload: () => Promise<ModelMeta>): Promise<void> {
  let got;
  try {
    got = await answer(api.PUT("/api/models3d/skeleton", { body: { path, offsets: anchorDraft.value, skin: skinDraft.value } }));
  } catch (e) {
    if (e instanceof Refused && e.status === 404) throw new Refused(404, t("view3d.skeleton_gone", { detail: e.message }));
    throw e;
  }
  backup.value = got.backup;
  const meta = await reload();
  anchorDraft.value = Object.fromEntries(meta.joints.map((j) => [j.id, j.offset]));
  skinDraft.value = { ...meta.skin };
}

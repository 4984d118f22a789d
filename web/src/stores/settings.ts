// The public settings (part of the status) and their one action, save:
// PUT /api/settings answers the new status, which becomes the status
// store's. The tokens are write-only: the settings carry only has_*_token.
import { computed, signal } from "@preact/signals";
import { answer, api, type Body } from "../api/client";
import { status, take } from "./status";

export type SettingsPatch = Body<"/api/settings", "put">;
export type PublicSettings = NonNullable<typeof settings.value>;

/** The settings as the server has them; null until the status is known. */
export const settings = computed(() => status.value?.settings ?? null);
/** True while a save is on its way. */
export const saving = signal(false);

/** Saves the changed fields. Throws Refused (a 422's `fields` name each
 * refused field) or Unreachable; the page keeps what the person typed. */
export async function save(patch: SettingsPatch): Promise<void> {
  saving.value = true;
  try {
    take(await answer(api.PUT("/api/settings", { body: patch })));
  } finally {
    saving.value = false;
  }
}

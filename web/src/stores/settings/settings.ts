// The settings: the public ones (part of the status), the person's edits
// not saved yet (`draft`), and saving them with PUT /api/settings, whose
// answer is the new status. A refusal names its field (a 422's `loc`, or the
// refusal's "field"), and the draft stays as typed. The tokens
// are write-only: the server shows only has_*_token, and a typed token
// leaves the draft once saved. Server mode is not among the public
// settings; this PC reads it from the launcher state.
import { computed, signal } from "@preact/signals";
import { answer, api, NO_REFUSALS, placed, Refused, Unreachable, without, type Body, type FormRefusals } from "../../api/client";
import { lang } from "../../i18n";
import { loader } from "../shared/loadState";
import { status, take } from "../shared/status";

export type SettingsPatch = Body<"/api/settings", "put">;
export type Field = keyof SettingsPatch;
export type PublicSettings = NonNullable<typeof settings.value>;

export const TOKENS = ["hf_token", "civitai_token", "openrouter_token"] as const;
export type Token = (typeof TOKENS)[number];
export const UPDATE_CHANNELS = ["auto", "beta", "stable"] as const satisfies readonly NonNullable<SettingsPatch["update_channel"]>[];
export const LANGUAGES = ["ru", "en"] as const;
const LISTS = ["workflow_dirs", "sd15_negative_embeddings", "sd15_positive_embeddings"] as const satisfies readonly Field[];

/** The settings as the server has them; null until the status is known. */
export const settings = computed(() => status.value?.settings ?? null);
/** Server mode as this PC's launcher state has it; null until loaded. */
export const serverMode = signal<boolean | null>(null);
/** The edits not saved yet. */
export const draft = signal<SettingsPatch>({});
/** Why the last save was refused, by field; `general` when it names none. */
export const refusals = signal<FormRefusals>(NO_REFUSALS);
/** True while a save is on its way. */
export const saving = signal(false);
/** True after a save, until the next edit. */
export const saved = signal(false);

/** The page's language for a `lang` setting, as the server serves the page. */
export const pageLang = (value: string): "ru" | "en" => (value.trim().toLowerCase() === "en" ? "en" : "ru");

/** Server mode's load (this PC only). */
export const serverModeLoad = loader(
  async () => (await answer(api.GET("/api/launcher/state"))).server_mode,
  (next) => {
    serverMode.value = next;
  },
);

/** Changes one field in the draft; its refusal goes. */
export function edit<K extends Field>(key: K, value: SettingsPatch[K]): void {
  draft.value = { ...draft.value, [key]: value };
  saved.value = false;
  refusals.value = without(refusals.value, key);
}

/** Drops the edits not saved yet. */
export function discard(): void {
  draft.value = {};
  refusals.value = NO_REFUSALS;
}

/** A save's refusal at the fields of `patch` it names; general when it
 * names none. */
export function placeRefusal(e: Refused, patch: SettingsPatch): FormRefusals {
  const fields: Record<string, string> = {};
  for (const key of Object.keys(patch)) {
    const msg = e.at(key);
    if (msg) fields[key] = msg;
  }
  return placed(e, fields);
}

// Sends `patch`; true when saved. A new language reloads the page, which
// the server then serves in it.
async function put(patch: SettingsPatch): Promise<boolean> {
  saving.value = true;
  refusals.value = NO_REFUSALS;
  try {
    const next = await answer(api.PUT("/api/settings", { body: patch }));
    take(next);
    if (patch.server_mode !== undefined) await serverModeLoad.run();
    if (pageLang(next.settings.lang) !== lang) location.reload();
    return true;
  } catch (e) {
    if (e instanceof Unreachable) refusals.value = { fields: {}, general: e.message };
    else if (e instanceof Refused) refusals.value = placeRefusal(e, patch);
    else throw e;
    return false;
  } finally {
    saving.value = false;
  }
}

/** Saves the draft (a list without its empty rows). True when saved: the
 * draft empties, typed tokens with it (the form takes no edits while a
 * save is on its way). A refusal (or a server out of reach) is in
 * `refusals`; the draft then stays. */
export async function save(): Promise<boolean> {
  const sent: SettingsPatch = { ...draft.value };
  for (const key of LISTS) {
    const list = sent[key];
    if (list) sent[key] = list.map((s) => s.trim()).filter((s) => s !== "");
  }
  if (Object.keys(sent).length === 0) return true;
  if (!(await put(sent))) return false;
  draft.value = {};
  saved.value = true;
  return true;
}

/** Removes a token from the server (and any typed one from the draft). */
export async function clearToken(name: Token): Promise<boolean> {
  const { [name]: _typed, ...rest } = draft.value;
  draft.value = rest;
  return put({ [name]: "" });
}

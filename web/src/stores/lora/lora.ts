// The LoRA dataset: its settings and its pictures with their captions (GET
// /api/lora), the families a LoRA is trained for with their resolution
// (GET /api/lora/models), the pictures chosen on the screen, and the
// actions: settings, one caption at a time, pictures from files or the
// library, removal, the caption and clean-up tasks with cancel, undo of a
// clean-up, and the ZIP. Followed live by "lora": the settings, pictures
// added or changed (a caption from the page, an agent or
// a task), pictures removed, a task's progress.
import { computed, signal } from "@preact/signals";
import { answer, api, formBody } from "../../api/client";
import { on } from "../../events/connection";
import { download } from "../../shell/download";
import { downloads } from "../models/catalog";
import { loader } from "../shared/loadState";
import { MODEL_GROUP } from "../models/localModel";
import {
  applyEvent,
  batches,
  withPictures,
  withTask,
  type Dataset,
  type Family,
  type Layout,
  type LoraEvent,
  type Picture,
  type SettingsChange,
  type CaptionRequest,
  type CleanRequest,
  type CleanState,
  type EditModel,
  type Task,
} from "./loraModel";

export type {
  CaptionRequest,
  CleanRequest,
  CleanState,
  Dataset,
  EditModel,
  Family,
  Layout,
  LoraEvent,
  Picture,
  Settings,
  SettingsChange,
  Task,
} from "./loraModel";
export { beginsWithTrigger, enlargedTo, taskOf, tooSmall } from "./loraModel";

/** The dataset; null until first loaded. */
export const dataset = signal<Dataset | null>(null);
/** The families a LoRA can be trained for; empty until loaded. */
export const families = signal<Family[]>([]);
/** The catalog's models that can edit a picture; empty until loaded. */
export const editModels = signal<EditModel[]>([]);
/** The clean-up tool's state with the edit model it would use; null until loaded. */
export const cleanState = signal<CleanState | null>(null);
/** The ids of the pictures chosen for a task. */
export const chosen = signal<ReadonlySet<string>>(new Set());

/** The family the settings name, when it is known. */
export const family = computed(() => families.value.find((f) => f.id === dataset.value?.settings.family) ?? null);
/** The downloads of the local caption model's file. */
export const localDownloads = computed(() => downloads.value.filter((d) => d.group === MODEL_GROUP));
/** The downloads of the clean-up model's files. */
export const cleanDownloads = computed(() => downloads.value.filter((d) => d.group === cleanState.value?.id));
/** How many pictures have no caption yet. */
export const uncaptioned = computed(() => (dataset.value?.images ?? []).filter((p) => p.caption === "").length);

// Every "lora" event counts; an answer read while one came is older than
// it and is not taken (an agent may have written a caption meanwhile).
let events = 0;

/** The dataset's load, with the families. */
export const datasetLoad = loader(
  async () => {
    const before = events;
    const [next, models] = await Promise.all([answer(api.GET("/api/lora")), answer(api.GET("/api/lora/models"))]);
    return { next, models, before };
  },
  ({ next, models, before }) => {
    families.value = models.families;
    if (events === before || dataset.value === null) dataset.value = next;
    keepChosen();
  },
);

// The chosen pictures that are still in the set.
function keepChosen(): void {
  const ids = new Set((dataset.value?.images ?? []).map((p) => p.id));
  if ([...chosen.value].some((id) => !ids.has(id))) chosen.value = new Set([...chosen.value].filter((id) => ids.has(id)));
}

function changed(before: number, images: readonly Picture[]): void {
  const d = dataset.value;
  if (d && events === before) dataset.value = withPictures(d, images);
}

/** The edit models' load. */
export const editModelsLoad = loader(
  () => answer(api.GET("/api/lora/edit-models")),
  (next) => {
    editModels.value = next.models;
  },
);

/** The clean-up tool's state with edit model `model` (by default the
 * first installed one). */
export const cleanLoad = loader<[model?: string], CleanState>(
  (model) => answer(api.GET("/api/lora/clean", { params: { query: model ? { model } : {} } })),
  (next) => {
    cleanState.value = next;
  },
);

/** Queues the edit model's files in the build that fits this PC; the
 * downloads follow in the download queue. */
export async function installClean(model: string): Promise<void> {
  await answer(api.POST("/api/lora/clean/install", { body: { model } }));
  await cleanLoad.run(model);
}

/** Cleans the pictures in the background with an edit model; each keeps
 * its original for the undo. */
export async function clean(request: CleanRequest): Promise<void> {
  const before = events;
  started(before, await answer(api.POST("/api/lora/clean", { body: request })));
}

/** Brings a cleaned picture's original back. */
export async function undoClean(id: string): Promise<void> {
  const before = events;
  changed(before, (await answer(api.PATCH("/api/lora", { body: { undo_clean: [id] } }))).images);
}

// A task's first record, unless an event said more already.
function started(before: number, task: Task): void {
  const d = dataset.value;
  if (d && events === before) dataset.value = withTask(d, task);
}

/** Captions pictures in the background; its progress comes as events. */
export async function caption(request: CaptionRequest): Promise<void> {
  const before = events;
  started(before, await answer(api.POST("/api/lora/caption", { body: request })));
}

/** Ends the running tasks; what they did stays done. */
export async function cancel(): Promise<void> {
  await answer(api.POST("/api/lora/cancel"));
}

/** Saves the settings given; the dataset event brings them back. */
export async function saveSettings(change: SettingsChange): Promise<void> {
  const before = events;
  const got = await answer(api.PATCH("/api/lora", { body: change }));
  const d = dataset.value;
  if (d && events === before) dataset.value = { ...d, settings: got.settings };
}

/** Writes one picture's caption (an empty one takes it away). */
export async function setCaption(id: string, caption: string): Promise<void> {
  const before = events;
  const got = await answer(api.PATCH("/api/lora", { body: { captions: { [id]: caption } } }));
  changed(before, got.images);
}

export function setChosen(ids: Iterable<string>): void {
  chosen.value = new Set(ids);
}

export function toggleChosen(id: string, on: boolean): void {
  const next = new Set(chosen.value);
  if (on) next.add(id);
  else next.delete(id);
  chosen.value = next;
}

/** Files from this device: the files "files" parts, in order. Throws
 * Refused with the server's words (a file it cannot read, too large, too
 * many pictures); the batches before it stay added. */
export async function addFiles(files: readonly File[]): Promise<void> {
  for (const run of batches(files)) await answer(api.POST("/api/lora/images", { body: { files: [...run] }, bodySerializer: formBody }));
}

/** Pictures of the library, by item id, in this order. */
export async function addFromLibrary(ids: readonly string[]): Promise<number> {
  return (await answer(api.POST("/api/lora/images", { body: { library_ids: [...ids] }, bodySerializer: formBody }))).images.length;
}

export async function remove(id: string): Promise<void> {
  await answer(api.DELETE("/api/lora/images/{iid}", { params: { path: { iid: id } } }));
}

/** Removes every picture; the settings stay. */
export async function clear(): Promise<void> {
  await answer(api.DELETE("/api/lora"));
}

export const thumbUrl = (p: Picture) => `/api/lora/images/${encodeURIComponent(p.id)}?thumb=true&v=${encodeURIComponent(p.file)}`;
export const imageUrl = (p: Picture) => `/api/lora/images/${encodeURIComponent(p.id)}?v=${encodeURIComponent(p.file)}`;
export const originalUrl = (p: Picture) => `/api/lora/images/${encodeURIComponent(p.id)}?original=true`;

/** Saves the dataset as a ZIP of numbered pairs, under the name the server
 * gives it; kohya's layout puts them in the folder "<repeats>_<trigger>
 * <class>". */
export async function exportZip(layout: Layout, repeats: number): Promise<void> {
  const name = dataset.value?.settings.export_file ?? "lora-dataset.zip";
  const query = layout === "kohya" ? `?layout=kohya&repeats=${repeats}` : "?layout=flat";
  await download(`/api/lora/export${query}`, name);
}

function follow(e: LoraEvent): void {
  events++;
  const d = dataset.value;
  if (!d) return;
  dataset.value = applyEvent(d, e);
  if (e.kind === "removed") keepChosen();
}

// What was loaded is taken afresh.
on("hello", () => {
  if (dataset.value) void datasetLoad.run();
  if (cleanState.value) {
    void cleanLoad.retry();
    void editModelsLoad.run();
  }
});
on("lora", follow);
// A drained download queue may have brought the clean-up model.
on("model_download", (e) => {
  if (!e.final) return;
  if (cleanState.value) {
    void cleanLoad.retry();
    void editModelsLoad.run();
  }
});

// The workflow opened in the generate form (GET /api/workflow: its detail
// and schema) and the form's values. The last form of each workflow is
// kept in localStorage and restored when it is opened again. openWorkflow
// is how another screen ("use again") fills the form and shows the
// generate screen.
import { batch, computed, signal } from "@preact/signals";
import { NO_REFUSALS } from "../../api/client";
import { buildForm, DEFAULT_SIDE, isFields, SEED, sizesFor, type ExtraLora, type Fields, type Form, type LoraState, type Size, type Value } from "./formModel";
import { forget, refusals } from "./formRefusals";
import { loader } from "../shared/loadState";
import { showScreen } from "../shared/navigation";
import { openPictures } from "./pictures";
import { fetchDetail, readSchema, type Schema, type WorkflowDetail } from "./workflowSchema";

export interface Opened {
  detail: WorkflowDetail;
  schema: Schema;
}

const KEPT = "velmora.generate.";
const LAST = "velmora.generate.last";

/** The workflow in the form; null until one is opened. */
export const opened = signal<Opened | null>(null);
/** The id being opened, while its answer is on its way. */
export const opening = signal<string | null>(null);
export const form = signal<Form | null>(null);

/** The sizes offered for a blank canvas of the opened workflow. */
export const canvasSizes = computed(() => sizesFor(opened.value?.schema.preset?.base ?? DEFAULT_SIDE));

/** The last workflow opened here, for the form to open first. */
export function lastOpened(): string | null {
  return localStorage.getItem(LAST);
}

function kept(id: string): Fields {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(KEPT + id) ?? "{}");
    return isFields(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

function save(id: string, f: Form): void {
  try {
    localStorage.setItem(KEPT + id, JSON.stringify(f));
  } catch {
    // A full or refused storage only loses the kept form.
  }
}

/** Opening a workflow: its state holds the refusal (e.g. 503 with the
 * engine offline, 422 with the registry's reason) for the form to show. */
export const openLoad = loader(
  (id: string, _given: Fields) => fetchDetail(id),
  (detail, id, given) => {
    const schema = readSchema(detail.schema);
    // The slots' pictures kept for this workflow come back as they load.
    void openPictures(id, schema.images);
    batch(() => {
      refusals.value = NO_REFUSALS;
      opened.value = { detail, schema };
      form.value = buildForm(schema, detail.source === "builtin", kept(id), given);
    });
    localStorage.setItem(LAST, id);
  },
);

/** Opens workflow `id` in the form: its schema, and its kept values with
 * `given` over them; true once it is open (a refusal is in `openLoad`). */
export async function open(id: string, given: Fields = {}): Promise<boolean> {
  opening.value = id;
  try {
    return await openLoad.run(id, given);
  } finally {
    if (opening.value === id) opening.value = null;
  }
}

/** Opens the workflow opened here last, else the first ready one of
 * `list`; nothing while one is open or opening. */
export async function openDefault(list: readonly { id: string; ready: boolean }[]): Promise<void> {
  if (opened.value || opening.value) return;
  const last = lastOpened();
  const first = list.find((w) => w.id === last) ?? list.find((w) => w.ready);
  if (first) await open(first.id);
}

/** Selects workflow `workflowId`, loads its form with `values` applied
 * over its kept values, and shows the generate screen. */
export async function openWorkflow(workflowId: string, values?: Fields): Promise<boolean> {
  showScreen("generate");
  return open(workflowId, values ?? {});
}

/** "Use again": a picture's workflow opened with the values it was made
 * with (its seed kept). */
export async function reuseItem(item: { workflow_id: string | null; params: Fields }): Promise<void> {
  if (item.workflow_id) await openWorkflow(item.workflow_id, item.params);
}

function change(edit: (f: Form) => Form): void {
  const f = form.value;
  const o = opened.value;
  if (!f || !o) return;
  const next = edit(f);
  form.value = next;
  save(o.detail.id, next);
}

export function setValue(key: string, value: Value): void {
  forget(key);
  change((f) => ({ ...f, values: { ...f.values, [key]: value } }));
}
export function setLora(node: string, state: LoraState): void {
  change((f) => ({ ...f, loras: { ...f.loras, [node]: state } }));
}
export function setExtraLoras(extra: ExtraLora[]): void {
  change((f) => ({ ...f, extra }));
}
export function setToggle(key: string, on: boolean): void {
  change((f) => ({ ...f, toggles: { ...f.toggles, [key]: on } }));
}
/** The count as typed; one outside 1..16 is refused when sent. */
export function setCount(count: number): void {
  forget("count");
  change((f) => ({ ...f, count }));
}
/** The seed field as typed: a value keeps that seed for every run, an
 * emptied field leaves each run's seed to chance again. */
export function setSeed(value: Value): void {
  forget(SEED);
  const keep = value !== "" && value !== null;
  change((f) => ({ ...f, seedLocked: keep, values: keep ? { ...f.values, [SEED]: value } : f.values }));
}
/** Keeps the seed (`draw` gives one when the field holds no number) or
 * leaves it to chance again. */
export function lockSeed(on: boolean, draw: () => number): void {
  forget(SEED);
  change((f) => {
    const v = f.values[SEED];
    const seed = typeof v === "number" && Number.isFinite(v) ? v : draw();
    return { ...f, seedLocked: on, values: on ? { ...f.values, [SEED]: seed } : f.values };
  });
}
export function setSize(size: Size): void {
  change((f) => ({ ...f, size }));
}

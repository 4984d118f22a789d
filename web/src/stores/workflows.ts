// The workflows a person can run (GET /api/workflows) and the one opened in
// the generate form (GET /api/workflow): its schema, the form's values, the
// pictures of its image slots and their masks. The last form of each
// workflow is kept in localStorage and restored when it is opened again;
// pictures are not kept. openWorkflow is how another screen ("use again")
// fills the form and shows the generate screen.
import { batch, computed, signal } from "@preact/signals";
import { answer, api, NO_REFUSALS, placed, Refused, without, type FormRefusals, type Ok } from "../api/client";
import { showScreen } from "../components/navigate";
import { on } from "../events/connection";
import { t } from "../i18n";
import { generate, type GeneratePayload, type Job } from "./jobs";
import { fetchDetail, readSchema, type ImageSlot, type Param, type Schema, type WorkflowDetail } from "./workflowSchema";

export type WorkflowEntry = Ok<"/api/workflows", "get">["workflows"][number];
export type Value = string | number | boolean | null;

export interface Size {
  width: number;
  height: number;
}
/** An existing LoRA loader's state in the form, by its node. */
export interface LoraState {
  enabled: boolean;
  strength: number;
}
export interface ExtraLora {
  name: string;
  strength: number;
}
/** What the form keeps per workflow. */
export interface Form {
  values: Record<string, Value>;
  loras: Record<string, LoraState>;
  extra: ExtraLora[];
  toggles: Record<string, boolean>;
  count: number;
  size: Size;
}
/** A slot's picture, and the mask painted over it (white strokes on
 * transparency, at the picture's size; null when nothing is painted). */
export interface Picture {
  blob: Blob;
  url: string;
  width: number;
  height: number;
  mask: Blob | null;
}
export interface Opened {
  detail: WorkflowDetail;
  schema: Schema;
}

export const MAX_COUNT = 16;
const DEFAULT_SIDE = 1024;
const KEPT = "velmora.generate.";
const LAST = "velmora.generate.last";

/** The list; null until first loaded. */
export const workflows = signal<WorkflowEntry[] | null>(null);
/** The workflow in the form; null until one is opened. */
export const opened = signal<Opened | null>(null);
/** The id being opened, while its answer is on its way. */
export const opening = signal<string | null>(null);
/** Why the last workflow could not be opened (the server's words). */
export const openRefusal = signal<string | null>(null);
export const form = signal<Form | null>(null);
/** Each slot's picture by slot key; a slot without one is a blank canvas. */
export const pictures = signal<ReadonlyMap<string, Picture>>(new Map());

/** The canvas sizes of a preset: its native side at the common aspect
 * ratios, rounded to multiples of 64 (1024 gives 1024 × 1024, 1152 × 896, ...). */
export function sizesFor(base: number): Size[] {
  const round = (v: number) => Math.max(64, Math.round(v / 64) * 64);
  const out: Size[] = [];
  for (const [w, h] of [[1, 1], [4, 3], [3, 4], [3, 2], [2, 3], [16, 9], [9, 16]] as const) {
    const r = Math.sqrt(w / h);
    out.push({ width: round(base * r), height: round(base / r) });
  }
  return out;
}

/** The sizes offered for a blank canvas of the opened workflow. */
export const canvasSizes = computed(() => sizesFor(opened.value?.schema.preset?.base ?? DEFAULT_SIDE));

export async function load(): Promise<void> {
  workflows.value = (await answer(api.GET("/api/workflows"))).workflows;
}

/** The last workflow opened here, for the form to open first. */
export function lastOpened(): string | null {
  return localStorage.getItem(LAST);
}

function isFields(v: unknown): v is { readonly [key: string]: unknown } {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}
function isValue(v: unknown): v is Value {
  return v === null || typeof v === "string" || typeof v === "number" || typeof v === "boolean";
}
const finite = (v: unknown, fallback: number): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

function clampCount(n: number): number {
  return Math.min(MAX_COUNT, Math.max(1, Math.round(n)));
}

function kept(id: string): { readonly [key: string]: unknown } {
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

// The form from the schema's values, then the kept form, then `given`.
function buildForm(id: string, schema: Schema, blankCanvas: boolean, given: Record<string, unknown>): Form {
  const k = kept(id);
  const keptValues = isFields(k.values) ? k.values : {};
  const values: Record<string, Value> = {};
  for (const p of schema.params) {
    const from = [given[p.key], keptValues[p.key], p.value].find((v) => v !== undefined && isValue(v));
    values[p.key] = from !== undefined && isValue(from) ? from : null;
  }
  if (blankCanvas && values.denoise !== undefined && given.denoise === undefined) values.denoise = 1;

  const keptLoras = isFields(k.loras) ? k.loras : {};
  const loras: Record<string, LoraState> = {};
  for (const l of schema.loras) {
    const s = keptLoras[l.node];
    loras[l.node] = isFields(s)
      ? { enabled: s.enabled !== false, strength: finite(s.strength, l.strength) }
      : { enabled: l.enabled && !l.missing, strength: l.strength };
  }
  const extra = (Array.isArray(k.extra) ? k.extra : [])
    .filter(isFields)
    .flatMap((e) => (typeof e.name === "string" && e.name ? [{ name: e.name, strength: finite(e.strength, 1) }] : []));

  const keptToggles = isFields(k.toggles) ? k.toggles : {};
  const toggles: Record<string, boolean> = {};
  for (const t of schema.toggles) {
    const v = keptToggles[t.key];
    toggles[t.key] = typeof v === "boolean" ? v : t.default;
  }

  const sizes = sizesFor(schema.preset?.base ?? DEFAULT_SIDE);
  const ks = isFields(k.size) ? k.size : {};
  const size = sizes.find((s) => s.width === ks.width && s.height === ks.height) ?? sizes[0] ?? { width: DEFAULT_SIDE, height: DEFAULT_SIDE };
  return { values, loras, extra, toggles, count: clampCount(finite(k.count, 1)), size };
}

function dropPictures(): void {
  for (const p of pictures.value.values()) URL.revokeObjectURL(p.url);
  pictures.value = new Map();
}

/** Opens workflow `id` in the form: its schema, and its kept values with
 * `given` over them. Throws Refused (e.g. 503 with the engine offline, 422
 * with the registry's reason) or Unreachable; the refusal is also kept in
 * `openRefusal` for the form to show. */
export async function open(id: string, given: Record<string, unknown> = {}): Promise<void> {
  opening.value = id;
  openRefusal.value = null;
  try {
    const detail = await fetchDetail(id);
    const schema = readSchema(detail.schema);
    batch(() => {
      dropPictures();
      refusals.value = NO_REFUSALS;
      opened.value = { detail, schema };
      form.value = buildForm(id, schema, detail.source === "builtin", given);
    });
    localStorage.setItem(LAST, id);
  } catch (e) {
    // A server out of reach is the shell's notice, said once.
    if (e instanceof Refused) openRefusal.value = e.detail;
    throw e;
  } finally {
    if (opening.value === id) opening.value = null;
  }
}

/** Selects workflow `workflowId`, loads its form with `values` applied
 * over its kept values, and shows the generate screen. */
export async function openWorkflow(workflowId: string, values?: Record<string, unknown>): Promise<void> {
  showScreen("generate");
  await open(workflowId, values ?? {});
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
export function setCount(count: number): void {
  forget("count");
  change((f) => ({ ...f, count: clampCount(count) }));
}
export function setSize(size: Size): void {
  change((f) => ({ ...f, size }));
}

/** A random seed within the parameter's limits (and JavaScript's exact integers). */
export function randomSeed(p: Param): number {
  const lo = Math.max(0, p.min ?? 0);
  const hi = Math.min(Number.MAX_SAFE_INTEGER, p.max ?? 2 ** 32 - 1);
  return lo + Math.floor(Math.random() * (hi - lo + 1));
}

async function sizeOf(blob: Blob): Promise<Size> {
  const bitmap = await createImageBitmap(blob);
  const size = { width: bitmap.width, height: bitmap.height };
  bitmap.close();
  return size;
}

/** Puts a picture in a slot (its mask starts empty). Throws when the file
 * is not a picture the browser can read. */
export async function setPicture(slot: ImageSlot, blob: Blob): Promise<void> {
  const { width, height } = await sizeOf(blob);
  const next = new Map(pictures.value);
  const old = next.get(slot.key);
  if (old) URL.revokeObjectURL(old.url);
  next.set(slot.key, { blob, url: URL.createObjectURL(blob), width, height, mask: null });
  pictures.value = next;
  forget(slot.key);
}

/** Puts library item `itemId`'s picture in a slot. */
export async function setPictureFromLibrary(slot: ImageSlot, itemId: string): Promise<void> {
  const blob = await answer(api.GET("/api/library/{item_id}/image", { params: { path: { item_id: itemId } }, parseAs: "blob" }));
  await setPicture(slot, blob);
}

export function clearPicture(slot: ImageSlot): void {
  const next = new Map(pictures.value);
  const old = next.get(slot.key);
  if (!old) return;
  URL.revokeObjectURL(old.url);
  next.delete(slot.key);
  pictures.value = next;
}

export function setMask(slot: ImageSlot, mask: Blob | null): void {
  const p = pictures.value.get(slot.key);
  if (!p) return;
  pictures.value = new Map(pictures.value).set(slot.key, { ...p, mask });
}

/** Why each field was refused, by parameter key, slot key or "count";
 * `general` holds a refusal that names no field. */
export const refusals = signal<FormRefusals>(NO_REFUSALS);
/** True while a generate request is on its way. */
export const sending = signal(false);

// What the page can tell before asking: a number outside its limits.
function check(schema: Schema, f: Form): Record<string, string> {
  const out: Record<string, string> = {};
  for (const p of schema.params) {
    if (p.type !== "int" && p.type !== "seed" && p.type !== "float") continue;
    const v = f.values[p.key];
    if (typeof v !== "number" || !Number.isFinite(v)) out[p.key] = t("generate.need_number");
    else if (typeof p.min === "number" && v < p.min) out[p.key] = t("generate.at_least", { n: p.min });
    else if (typeof p.max === "number" && v > p.max) out[p.key] = t("generate.at_most", { n: p.max });
  }
  return out;
}

// A blank white canvas of the chosen size.
function blankCanvas(size: Size): Promise<Blob> {
  const c = document.createElement("canvas");
  c.width = size.width;
  c.height = size.height;
  const g = c.getContext("2d");
  if (g) {
    g.fillStyle = "#fff";
    g.fillRect(0, 0, c.width, c.height);
  }
  return toPng(c);
}

function toPng(c: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => c.toBlob((b) => (b ? resolve(b) : reject(new Error("toBlob"))), "image/png"));
}

// The mask as the server reads it: the picture's size, white = repaint on black.
async function maskPng(paint: Blob, width: number, height: number): Promise<Blob> {
  const c = document.createElement("canvas");
  c.width = width;
  c.height = height;
  const g = c.getContext("2d");
  if (g) {
    g.fillStyle = "#000";
    g.fillRect(0, 0, width, height);
    const strokes = await createImageBitmap(paint);
    g.drawImage(strokes, 0, 0, width, height);
    strokes.close();
  }
  return toPng(c);
}

// A 422 that names a slot ("“Photo” needs an image from the canvas") is that
// slot's; one with field errors is each field's.
function placeRefusal(e: Refused, schema: Schema): void {
  const fields: Record<string, string> = {};
  for (const p of schema.params) {
    const msg = e.at(p.key);
    if (msg) fields[p.key] = msg;
  }
  const count = e.at("count");
  if (count) fields.count = count;
  for (const s of schema.images) if (e.detail.includes(`“${s.label}”`)) fields[s.key] = e.detail;
  refusals.value = placed(e, fields);
}

/** Sends the form as a generate request. Returns the new job, or null when
 * a field is refused (see `refusals`); the form keeps its values. Throws
 * Unreachable. */
export async function submit(): Promise<Job | null> {
  const o = opened.value;
  const f = form.value;
  if (!o || !f || sending.value) return null;
  const invalid = check(o.schema, f);
  refusals.value = { fields: invalid, general: null };
  if (Object.keys(invalid).length > 0) return null;

  sending.value = true;
  try {
    const parts = new Map<string, Blob>();
    for (const slot of o.schema.images) {
      const p = pictures.value.get(slot.key);
      if (p) {
        parts.set(slot.key, p.blob);
        if (p.mask) parts.set(`mask:${slot.node}`, await maskPng(p.mask, p.width, p.height));
      } else if (o.detail.source === "builtin") {
        parts.set(slot.key, await blankCanvas(f.size));
      }
    }
    const payload: GeneratePayload = {
      workflow_id: o.detail.id,
      values: f.values,
      count: f.count,
      loras: f.extra.map((l) => ({ name: l.name, strength: l.strength })),
      lora_overrides: f.loras,
      toggles: f.toggles,
    };
    return await generate({ payload, pictures: parts });
  } catch (e) {
    if (!(e instanceof Refused)) throw e;
    placeRefusal(e, o.schema);
    return null;
  } finally {
    sending.value = false;
  }
}

/** The kept refusal of a field goes when the field changes. */
function forget(key: string): void {
  refusals.value = without(refusals.value, key);
}

let engineOnline: boolean | null = null;
on("hello", (e) => {
  engineOnline = e.status.comfy.online;
  if (workflows.value) void load().catch(() => undefined);
});
// Built-in workflows are listed only while the engine is online.
on("comfy", (e) => {
  if (e.online === engineOnline) return;
  engineOnline = e.online;
  if (workflows.value) void load().catch(() => undefined);
});

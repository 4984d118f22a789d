// The generate form's pure logic, without signals or a page: the form's
// types, building a workflow's form from its schema, the kept form and
// what is given, checking it before sending, and placing a refusal at its
// fields.
import { placed, type FormRefusals, type Refused } from "../../api/client";
import { t } from "../../i18n";
import type { Param, Schema } from "./workflowSchema";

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
  /** As typed: refused above MAX_COUNT rather than cut. */
  count: number;
  size: Size;
  /** The seed field's value is kept for every run; else each run draws its own. */
  seedLocked: boolean;
}

export const MAX_COUNT = 16;
/** The parameter whose value seeds each run; -1 asks the server for a new
 * random one per run. */
export const SEED = "seed";
const RANDOM_SEED = -1;
export const DEFAULT_SIDE = 1024;

/** Fields as JSON gives them (a kept form, a library item's parameters). */
export type Fields = Readonly<Record<string, unknown>>;

/** The canvas sizes of a preset: its native side at the common aspect
 * ratios, rounded to multiples of 64 (1024 gives 1024 × 1024, 1152 × 896, ...). */
export function sizesFor(base: number): Size[] {
  const round = (v: number) => Math.max(64, Math.round(v / 64) * 64);
  const out: Size[] = [];
  for (const [w, h] of [
    [1, 1],
    [4, 3],
    [3, 4],
    [3, 2],
    [2, 3],
    [16, 9],
    [9, 16],
  ] as const) {
    const r = Math.sqrt(w / h);
    out.push({ width: round(base * r), height: round(base / r) });
  }
  return out;
}

export function isFields(v: unknown): v is Fields {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}
function isValue(v: unknown): v is Value {
  return v === null || typeof v === "string" || typeof v === "number" || typeof v === "boolean";
}
const finite = (v: unknown, fallback: number): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

function clampCount(n: number): number {
  return Math.min(MAX_COUNT, Math.max(1, Math.round(n)));
}

/** The form from the schema's values, then the `kept` form, then `given`
 * over both; a built-in workflow's blank canvas repaints all of it
 * (denoise 1) unless `given` says otherwise. */
export function buildForm(schema: Schema, blankCanvas: boolean, kept: Fields, given: Fields): Form {
  const keptValues = isFields(kept.values) ? kept.values : {};
  const values: Record<string, Value> = {};
  for (const p of schema.params) {
    const from = [given[p.key], keptValues[p.key], p.value].find((v) => v !== undefined && isValue(v));
    values[p.key] = from !== undefined && isValue(from) ? from : null;
  }
  if (blankCanvas && values.denoise !== undefined && given.denoise === undefined) values.denoise = 1;

  const keptLoras = isFields(kept.loras) ? kept.loras : {};
  const loras: Record<string, LoraState> = {};
  for (const l of schema.loras) {
    const s = keptLoras[l.node];
    loras[l.node] = isFields(s)
      ? { enabled: s.enabled !== false, strength: finite(s.strength, l.strength) }
      : { enabled: l.enabled && !l.missing, strength: l.strength };
  }
  const extra = (Array.isArray(kept.extra) ? kept.extra : [])
    .filter(isFields)
    .flatMap((e) => (typeof e.name === "string" && e.name ? [{ name: e.name, strength: finite(e.strength, 1) }] : []));

  const keptToggles = isFields(kept.toggles) ? kept.toggles : {};
  const toggles: Record<string, boolean> = {};
  for (const tg of schema.toggles) {
    const v = keptToggles[tg.key];
    toggles[tg.key] = typeof v === "boolean" ? v : tg.default;
  }

  const sizes = sizesFor(schema.preset?.base ?? DEFAULT_SIDE);
  const ks = isFields(kept.size) ? kept.size : {};
  const size = sizes.find((s) => s.width === ks.width && s.height === ks.height) ?? sizes[0] ?? { width: DEFAULT_SIDE, height: DEFAULT_SIDE };
  // A seed that is given (a picture used again) is that picture's: it is kept.
  const seedLocked = typeof given[SEED] === "number" || kept.seedLocked === true;
  return { values, loras, extra, toggles, count: clampCount(finite(kept.count, 1)), size, seedLocked };
}

/** The values a request sends: the seed field's value when it is kept,
 * else -1, a new random seed for every run. */
export function sentValues(schema: Schema, f: Form): Record<string, Value> {
  if (f.seedLocked || !schema.params.some((p) => p.key === SEED)) return f.values;
  return { ...f.values, [SEED]: RANDOM_SEED };
}

/** A random seed within the parameter's limits (and JavaScript's exact integers). */
export function randomSeed(p: Param): number {
  const lo = Math.max(0, p.min ?? 0);
  const hi = Math.min(Number.MAX_SAFE_INTEGER, p.max ?? 2 ** 32 - 1);
  return lo + Math.floor(Math.random() * (hi - lo + 1));
}

/** What the page can tell before asking: a number outside its limits, by
 * parameter key, and a count outside 1..MAX_COUNT under "count". A seed left
 * to chance is not looked at. */
export function check(schema: Schema, f: Form): Record<string, string> {
  const out: Record<string, string> = {};
  if (!Number.isInteger(f.count)) out.count = t("generate.need_whole");
  else if (f.count < 1) out.count = t("generate.at_least", { n: 1 });
  else if (f.count > MAX_COUNT) out.count = t("generate.at_most", { n: MAX_COUNT });
  for (const p of schema.params) {
    if (p.type !== "int" && p.type !== "seed" && p.type !== "float") continue;
    if (p.key === SEED && !f.seedLocked) continue;
    const v = f.values[p.key];
    if (typeof v !== "number" || !Number.isFinite(v)) out[p.key] = t("generate.need_number");
    else if (typeof p.min === "number" && v < p.min) out[p.key] = t("generate.at_least", { n: p.min });
    else if (typeof p.max === "number" && v > p.max) out[p.key] = t("generate.at_most", { n: p.max });
  }
  return out;
}

/** A generate refusal at its fields: one that names a slot's form part
 * (a slot without its picture) is that slot's; a 422's field errors are
 * each field's; the rest is general. */
export function placeRefusal(e: Refused, schema: Schema): FormRefusals {
  const fields: Record<string, string> = {};
  for (const p of schema.params) {
    const msg = e.at(p.key);
    if (msg) fields[p.key] = msg;
  }
  const count = e.at("count");
  if (count) fields.count = count;
  for (const s of schema.images) {
    const msg = e.at(s.key);
    if (msg) fields[s.key] = msg;
  }
  return placed(e, fields);
}

// The parameter form of a workflow, read from GET /api/workflow's `schema`.
// The description still gives `schema` as a free-form object, so it is read
// here field by field: an entry of the wrong shape is left out of the form
// rather than trusted.
export type ParamType = "text" | "int" | "seed" | "float" | "select" | "bool";
export type Scalar = string | number | boolean | null;

export interface Param {
  key: string;
  label: string;
  group: string;
  value: unknown;
  type: ParamType;
  options: Scalar[];
  min: number | null;
  max: number | null;
  step: number | null;
  multiline: boolean;
  missing: boolean;
}

export interface ImageSlot {
  key: string;
  node: string;
  label: string;
  mask: boolean;
}

export interface LoraLoader {
  node: string;
  name: string;
  strength: number;
  enabled: boolean;
  missing: boolean;
}

export interface Toggle {
  key: string;
  label: string;
  default: boolean;
}

export interface MissingModel {
  node: string;
  title: string;
  input: string;
  value: string;
  optional: boolean;
}

export interface Schema {
  params: Param[];
  images: ImageSlot[];
  loras: LoraLoader[];
  toggles: Toggle[];
  missingModels: MissingModel[];
  /** A built-in preset's id and native side in pixels. */
  preset: { id: string; base: number } | null;
}

type Fields = { readonly [key: string]: unknown };

const PARAM_TYPES: readonly string[] = ["text", "int", "seed", "float", "select", "bool"];

function isFields(v: unknown): v is Fields {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}
function isParamType(v: unknown): v is ParamType {
  return typeof v === "string" && PARAM_TYPES.includes(v);
}
function isScalar(v: unknown): v is Scalar {
  return v === null || typeof v === "string" || typeof v === "number" || typeof v === "boolean";
}
const text = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const entries = (v: unknown): Fields[] => (Array.isArray(v) ? v.filter(isFields) : []);

function param(p: Fields): Param | null {
  if (typeof p.key !== "string" || !isParamType(p.type)) return null;
  return {
    key: p.key,
    label: text(p.label, p.key),
    group: text(p.group, "workflow"),
    value: p.value,
    type: p.type,
    options: Array.isArray(p.options) ? p.options.filter(isScalar) : [],
    min: num(p.min),
    max: num(p.max),
    step: num(p.step),
    multiline: p.multiline === true,
    missing: p.missing === true,
  };
}

function slot(s: Fields): ImageSlot | null {
  if (typeof s.key !== "string" || typeof s.node !== "string") return null;
  return { key: s.key, node: s.node, label: text(s.label, s.node), mask: s.mask === true };
}

function lora(l: Fields): LoraLoader | null {
  if (typeof l.node !== "string") return null;
  const strength = typeof l.strength === "string" ? Number(l.strength) : num(l.strength);
  return {
    node: l.node,
    name: text(l.name),
    strength: strength !== null && Number.isFinite(strength) ? strength : 1,
    enabled: l.enabled !== false,
    missing: l.missing === true,
  };
}

function toggle(t: Fields): Toggle | null {
  return typeof t.key === "string" ? { key: t.key, label: text(t.label, t.key), default: t.default !== false } : null;
}

function missingModel(m: Fields): MissingModel {
  return { node: text(m.node), title: text(m.title), input: text(m.input), value: text(m.value), optional: m.optional === true };
}

const present = <T>(v: T | null): v is T => v !== null;

/** The form of a workflow's schema; an absent schema gives an empty form. */
export function readSchema(raw: unknown): Schema {
  const s: Fields = isFields(raw) ? raw : {};
  const loras = isFields(s.loras) ? s.loras.existing : [];
  const preset = isFields(s.preset) && typeof s.preset.id === "string" ? { id: s.preset.id, base: num(s.preset.base) ?? 1024 } : null;
  return {
    params: entries(s.params).map(param).filter(present),
    images: entries(s.images).map(slot).filter(present),
    loras: entries(loras).map(lora).filter(present),
    toggles: entries(s.toggles).map(toggle).filter(present),
    missingModels: entries(s.missing_models).map(missingModel),
    preset,
  };
}

// What a built-in preset's form sends beside its parameters: the control
// units (each with its picture in the form part "control:<i>", i counting
// the units sent), the Krea 2 style references (units of the type
// "style_ref" after them), the Krea 2 creative controls and the edit mode.
// Pure: the stores hand their state in.
import type { GeneratePayload } from "./jobs";

export type SentUnit = NonNullable<GeneratePayload["controls"]>[number];

/** A picture held by the page, with its address for an <img>. */
export interface HeldPicture {
  blob: Blob;
  url: string;
}

/** One control unit of the form. `key` names it on the page; `picture` is
 * null until one is chosen. */
export interface ControlUnit {
  key: number;
  enabled: boolean;
  type: string;
  picture: HeldPicture | null;
  /** The picture still has to become a control map (false: it is one). */
  preprocess: boolean;
  /** The preprocessor picked; null leaves the type's default. */
  preprocessor: string | null;
  strength: number;
  start: number;
  end: number;
}

export interface StyleRef {
  key: number;
  picture: HeldPicture | null;
  strength: number;
}

export const MAX_STYLE_REFS = 2;
export const STYLE_REF_STRENGTH = 0.7;

export const CREATIVITY = ["raw", "low", "medium", "high"] as const;
export type Creativity = (typeof CREATIVITY)[number];
export interface KreaControls {
  creativity: Creativity;
  intensity: number;
  complexity: number;
  movement: number;
  random_mode: boolean;
}
export const DEFAULT_KREA: KreaControls = { creativity: "low", intensity: 0, complexity: 0, movement: 0, random_mode: false };
export const AXES = ["intensity", "complexity", "movement"] as const;

/** A new unit of a kit: its first type, its default strength, the whole run. */
export function newUnit(key: number, type: string, strength: number): ControlUnit {
  return { key, enabled: true, type, picture: null, preprocess: true, preprocessor: null, strength, start: 0, end: 1 };
}

/** The form field of a unit's refusal. */
export const unitField = (u: { key: number }) => `control:${u.key}`;
export const styleRefField = (r: { key: number }) => `style_ref:${r.key}`;

/** The units that cannot be sent as they are, by their field: an enabled
 * unit without a picture, a start after its end. A disabled unit without a
 * picture is simply not sent. */
export function unitProblems(units: readonly ControlUnit[], refs: readonly StyleRef[], words: { picture: string; order: string }): Record<string, string> {
  const out: Record<string, string> = {};
  for (const u of units) {
    if (u.enabled && !u.picture) out[unitField(u)] = words.picture;
    else if (u.enabled && u.start > u.end) out[unitField(u)] = words.order;
  }
  for (const r of refs) if (!r.picture) out[styleRefField(r)] = words.picture;
  return out;
}

const isFields = (v: unknown): v is { readonly [key: string]: unknown } => typeof v === "object" && v !== null && !Array.isArray(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The request's units and their pictures: the units with a picture in
 * order, then the style references (at most two). */
export function controlsPart(units: readonly ControlUnit[], refs: readonly StyleRef[]): { controls: SentUnit[]; pictures: Map<string, Blob> } {
  const controls: SentUnit[] = [];
  const pictures = new Map<string, Blob>();
  for (const u of units) {
    if (!u.picture) continue;
    pictures.set(`control:${controls.length}`, u.picture.blob);
    controls.push({
      enabled: u.enabled,
      type: u.type,
      preprocess: u.preprocess,
      ...(u.preprocessor ? { preprocessor: u.preprocessor } : {}),
      strength: u.strength,
      start: u.start,
      end: u.end,
    });
  }
  for (const r of refs.slice(0, MAX_STYLE_REFS)) {
    if (!r.picture) continue;
    pictures.set(`control:${controls.length}`, r.picture.blob);
    controls.push({ enabled: true, type: "style_ref", preprocess: false, strength: r.strength });
  }
  return { controls, pictures };
}

/** The Krea 2 controls as the request carries them: the sliders whole,
 * within −100..100. */
export function kreaPart(k: KreaControls): KreaControls {
  const axis = (v: number) => (Number.isFinite(v) ? clamp(Math.round(v), -100, 100) : 0);
  return { creativity: k.creativity, intensity: axis(k.intensity), complexity: axis(k.complexity), movement: axis(k.movement), random_mode: k.random_mode };
}

/** The kept Krea 2 controls, read back; anything unreadable is the default. */
export function readKrea(raw: unknown): KreaControls {
  if (!isFields(raw)) return DEFAULT_KREA;
  const r = raw;
  const creativity = CREATIVITY.find((c) => c === r.creativity) ?? DEFAULT_KREA.creativity;
  const num = (v: unknown) => (typeof v === "number" ? v : 0);
  return kreaPart({ creativity, intensity: num(r.intensity), complexity: num(r.complexity), movement: num(r.movement), random_mode: r.random_mode === true });
}

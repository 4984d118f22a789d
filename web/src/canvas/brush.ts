// Brush dabs: round dabs of a size and hardness laid along the pointer's
// path with a spacing, each dab's size and opacity following the pen's
// pressure (strokeBuffer.ts gives a dab its shape).

export interface BrushSettings {
  /** Diameter in document pixels. */
  size: number;
  /** 0 (soft) to 1 (hard edge). */
  hardness: number;
  /** 0 to 1. */
  opacity: number;
  /** "#rrggbb". */
  color: string;
}

export interface Dab {
  x: number;
  y: number;
  d: number;
  alpha: number;
}

/** The colour the mask is painted in (the drawing shows it as a tint). */
export const MASK_TINT = "#ff2d6f";

/** The page's three brushes: the paint brush, the eraser, the mask's. */
export type BrushKind = "brush" | "eraser" | "maskBrush";

/** The settings of each brush before the shared state gives its own. */
export const BRUSH_DEFAULTS: Readonly<Record<BrushKind, Readonly<BrushSettings>>> = {
  brush: { size: 24, hardness: 0.7, opacity: 1, color: "#1e1e24" },
  eraser: { size: 48, hardness: 0.7, opacity: 1, color: "#000000" },
  maskBrush: { size: 64, hardness: 0.8, opacity: 1, color: MASK_TINT },
};

/** Brush settings read leniently from kept or shared data (any other
 * members kept as they are), or null when `v` holds none. */
export function readBrush(v: unknown): BrushSettings | null {
  if (typeof v !== "object" || v === null) return null;
  const s = v as Record<string, unknown>;
  const num = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x);
  return num(s.size) && num(s.hardness) && num(s.opacity) && typeof s.color === "string"
    ? { ...s, size: s.size, hardness: s.hardness, opacity: s.opacity, color: s.color }
    : null;
}

/** How pressure shapes a dab: size from a fifth to all, opacity likewise. */
export function dabOf(x: number, y: number, pressure: number, b: BrushSettings): Dab {
  const p = Math.max(0.05, Math.min(1, pressure));
  return { x, y, d: Math.max(1, b.size * (0.2 + 0.8 * p)), alpha: b.opacity * (0.2 + 0.8 * p) };
}

/** The dabs from the last point to (x, y), spaced by a tenth of the size;
 * `carry` is the path length left over since the last dab. */
export function dabsAlong(from: Dab | null, to: Dab, carry: number): { dabs: Dab[]; carry: number } {
  if (!from) return { dabs: [to], carry: 0 };
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  const len = Math.hypot(dx, dy);
  const spacing = Math.max(1, Math.min(from.d, to.d) * 0.1);
  const dabs: Dab[] = [];
  let at = spacing - carry;
  // Bounded by the path's length over the spacing, at most 4096 dabs a move.
  for (let n = 0; at <= len && n < 4096; at += spacing, n++) {
    const f = at / len;
    dabs.push({ x: from.x + dx * f, y: from.y + dy * f, d: from.d + (to.d - from.d) * f, alpha: from.alpha + (to.alpha - from.alpha) * f });
  }
  return { dabs, carry: len - (at - spacing) };
}

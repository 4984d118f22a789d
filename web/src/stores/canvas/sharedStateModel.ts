// The shared state's members the canvas reads and writes (the recent
// colours and the three brushes), without a page: read leniently from the
// server's record, and written back over it with every other member kept.
import { readBrush, type BrushKind, type BrushSettings } from "../../canvas/brush";

export const BRUSH_KINDS: readonly BrushKind[] = ["brush", "eraser", "maskBrush"];

/** The most recent colours kept. */
export const RECENT_COLORS = 12;

export interface CanvasShared {
  recentColors: string[];
  brush: BrushSettings;
  eraser: BrushSettings;
  maskBrush: BrushSettings;
}

/** `colors` with `color` first, once, and at most RECENT_COLORS of them. */
export function withRecent(colors: readonly string[], color: string): string[] {
  return [color, ...colors.filter((c) => c !== color)].slice(0, RECENT_COLORS);
}

/** The members of `state` the canvas can use; the others are left out. */
export function readShared(state: Record<string, unknown>): Partial<CanvasShared> {
  const out: Partial<CanvasShared> = {};
  const colors = state.recentColors;
  if (Array.isArray(colors)) out.recentColors = colors.filter((c): c is string => typeof c === "string" && /^#[0-9a-f]{6}$/i.test(c)).slice(0, RECENT_COLORS);
  for (const which of BRUSH_KINDS) {
    const v = readBrush(state[which]);
    if (v) out[which] = v;
  }
  return out;
}

/** `state` with the canvas's members set to `mine`; every other member stays. */
export function writeShared(state: Record<string, unknown>, mine: CanvasShared): Record<string, unknown> {
  return { ...state, ...mine };
}

// The sampler: the colour of the drawing under a screen point, as the
// screen shows it.
import type { Renderer } from "./render";

/** "#rrggbb" of the first three of `rgba`. */
export function hexOf(rgba: ArrayLike<number>): string {
  const hex = (v: number | undefined) => (v ?? 0).toString(16).padStart(2, "0");
  return `#${hex(rgba[0])}${hex(rgba[1])}${hex(rgba[2])}`;
}

/** The colour under the screen point (sx, sy) of `r`'s canvas; null
 * without a drawing. */
export function sampleAt(r: Renderer | null, sx: number, sy: number): string | null {
  const g = r?.screen.getContext("2d");
  if (!g) return null;
  const dpr = window.devicePixelRatio || 1;
  return hexOf(g.getImageData(Math.round(sx * dpr), Math.round(sy * dpr), 1, 1).data);
}

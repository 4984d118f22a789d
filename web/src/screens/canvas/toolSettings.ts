// Which settings the tool in hand uses: the brush, the eraser, the mask's
// brush (for its brush and its eraser), or none (moving, sampling).
import type { Tool } from "../../canvas/engine";
import * as canvas from "../../stores/canvas/canvas";

export type Which = "brush" | "eraser" | "maskBrush";

export const SETTINGS = { brush: canvas.brush, eraser: canvas.eraser, maskBrush: canvas.maskBrush };

export function settingsOf(tool: Tool): Which | null {
  if (tool === "brush" || tool === "eraser") return tool;
  return tool === "mask-brush" || tool === "mask-eraser" ? "maskBrush" : null;
}

/** X: the colour used before the current one comes back. */
export function swapColors(): void {
  const previous = canvas.recentColors.peek()[1];
  if (previous) canvas.setColor(previous);
}

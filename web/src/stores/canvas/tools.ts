// The tool in hand and its settings: the brush, the eraser and the mask's
// brush, the recent colours and whether the mask shows. The settings are
// the shared state's (sharedState.ts keeps them with the other devices);
// the canvas store hands them to the engine whenever they change.
import { signal } from "@preact/signals";
import { BRUSH_DEFAULTS, type BrushKind, type BrushSettings } from "../../canvas/brush";
import type { Tool } from "../../canvas/engine";
import { BRUSH_KINDS, withRecent, type CanvasShared } from "./sharedStateModel";

export interface ToolsChanged {
  /** A shared setting changed (to be saved). */
  shared(): void;
  /** What the drawing shows changed (to be redrawn). */
  shown(): void;
}

export function createTools(changed: ToolsChanged) {
  const tool = signal<Tool>("brush");
  const settings = {
    brush: signal<BrushSettings>({ ...BRUSH_DEFAULTS.brush }),
    eraser: signal<BrushSettings>({ ...BRUSH_DEFAULTS.eraser }),
    maskBrush: signal<BrushSettings>({ ...BRUSH_DEFAULTS.maskBrush }),
  };
  const recentColors = signal<string[]>([]);
  const showMask = signal(true);
  return {
    tool,
    ...settings,
    recentColors,
    showMask,
    setTool: (next: Tool): void => {
      tool.value = next;
      if (next === "mask-brush" || next === "mask-eraser") showMask.value = true;
      changed.shown();
    },
    setSettings: (which: BrushKind, change: Partial<BrushSettings>): void => {
      settings[which].value = { ...settings[which].value, ...change };
      changed.shared();
    },
    /** Takes `color` for the brush and puts it first among the recent colours. */
    setColor: (color: string): void => {
      settings.brush.value = { ...settings.brush.value, color };
      recentColors.value = withRecent(recentColors.value, color);
      changed.shared();
    },
    setShowMask: (on: boolean): void => {
      showMask.value = on;
      changed.shown();
    },
    /** The shared members as they are here. */
    shared: (): CanvasShared => {
      return { recentColors: recentColors.value, brush: settings.brush.value, eraser: settings.eraser.value, maskBrush: settings.maskBrush.value };
    },
    /** Takes what another device (or the server's record) set. */
    take: (from: Partial<CanvasShared>): void => {
      if (from.recentColors) recentColors.value = from.recentColors;
      for (const which of BRUSH_KINDS) {
        const v = from[which];
        if (v) settings[which].value = v;
      }
    },
  };
}

export type Tools = ReturnType<typeof createTools>;

// The canvas's hotkeys (the table is canvas/keymap.ts) while the screen is
// open. None fires while a text field has focus; a held tool (Alt: the
// sampler) gives the tool back when its key comes up or the window loses
// focus.
import { useEffect } from "preact/hooks";
import type { Tool } from "../../canvas/engine";
import { typing } from "../../canvas/input";
import { commandOf, stepHardness, stepSize, type Command } from "../../canvas/keymap";
import * as canvas from "../../stores/canvas/canvas";
import { SETTINGS, settingsOf, swapColors } from "./toolSettings";

// A held tool is the key listener's own: it gives the tool back.
function run(c: Exclude<Command, { kind: "hold" }>, cancel: () => boolean): boolean {
  const which = settingsOf(canvas.tool.peek()) ?? "brush";
  const settings = SETTINGS[which].peek();
  switch (c.kind) {
    case "tool":
      canvas.setTool(c.tool);
      return true;
    case "size":
      canvas.setSettings(which, { size: stepSize(settings.size, c.by) });
      return true;
    case "hardness":
      canvas.setSettings(which, { hardness: stepHardness(settings.hardness, c.by) });
      return true;
    case "opacity":
      canvas.setSettings(which === "maskBrush" ? "brush" : which, { opacity: c.value });
      return true;
    case "swap-colors":
      swapColors();
      return true;
    case "undo":
      canvas.undo();
      return true;
    case "redo":
      canvas.redo();
      return true;
    case "fit":
      canvas.fit();
      return true;
    case "actual":
      canvas.actualSize();
      return true;
    case "cancel":
      return cancel();
  }
}

/** `cancel` answers Escape: true when it cancelled something. */
export function useHotkeys(cancel: () => boolean): void {
  useEffect(() => {
    let held: { code: string; back: Tool } | null = null;
    const letGo = () => {
      if (!held) return;
      canvas.setTool(held.back);
      held = null;
    };
    const down = (e: KeyboardEvent) => {
      if (typing(e.target)) return;
      const c = commandOf({ code: e.code, ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey, alt: e.altKey });
      if (!c) return;
      if (c.kind === "hold") {
        // Alt alone would move the focus to the browser's menu.
        e.preventDefault();
        if (!held && !e.repeat) {
          held = { code: e.code, back: canvas.tool.peek() };
          canvas.setTool(c.tool);
        }
        return;
      }
      if (run(c, cancel)) e.preventDefault();
    };
    const up = (e: KeyboardEvent) => {
      if (held?.code === e.code) letGo();
    };
    addEventListener("keydown", down);
    addEventListener("keyup", up);
    addEventListener("blur", letGo);
    return () => {
      removeEventListener("keydown", down);
      removeEventListener("keyup", up);
      removeEventListener("blur", letGo);
      letGo();
    };
  }, [cancel]);
}

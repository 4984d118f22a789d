// The canvas's hotkeys as one table: a key (by its place on the keyboard,
// so a Russian layout's "и" is still B) with its modifiers gives a command.
// The screen runs the command; nothing here touches the page.

import type { Tool } from "./engine";

export type Command =
  | { kind: "tool"; tool: Tool }
  /** A tool held while its key is down (Alt: the sampler). */
  | { kind: "hold"; tool: Tool }
  | { kind: "size"; by: 1 | -1 }
  | { kind: "hardness"; by: 1 | -1 }
  /** Opacity 0.1 to 1 (the keys 1 to 0). */
  | { kind: "opacity"; value: number }
  | { kind: "swap-colors" }
  | { kind: "undo" }
  | { kind: "redo" }
  | { kind: "fit" }
  | { kind: "actual" }
  /** Escape: what runs over the canvas (a generation) is cancelled. */
  | { kind: "cancel" };

/** A key press as the table reads it. */
export interface Press {
  /** KeyboardEvent.code: the key's place, not its letter. */
  code: string;
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

interface Row {
  code: string;
  ctrl?: boolean;
  shift?: boolean;
  command: Command;
}

const DIGITS: Row[] = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "0"].map((d, i) => ({
  code: `Digit${d}`,
  command: { kind: "opacity", value: (i + 1) / 10 },
}));

const TABLE: readonly Row[] = [
  { code: "KeyB", command: { kind: "tool", tool: "brush" } },
  { code: "KeyE", command: { kind: "tool", tool: "eraser" } },
  { code: "KeyM", command: { kind: "tool", tool: "mask-brush" } },
  { code: "KeyM", shift: true, command: { kind: "tool", tool: "mask-eraser" } },
  { code: "KeyV", command: { kind: "tool", tool: "move" } },
  { code: "AltLeft", command: { kind: "hold", tool: "sampler" } },
  { code: "AltRight", command: { kind: "hold", tool: "sampler" } },
  { code: "BracketLeft", command: { kind: "size", by: -1 } },
  { code: "BracketRight", command: { kind: "size", by: 1 } },
  { code: "BracketLeft", shift: true, command: { kind: "hardness", by: -1 } },
  { code: "BracketRight", shift: true, command: { kind: "hardness", by: 1 } },
  ...DIGITS,
  { code: "KeyX", command: { kind: "swap-colors" } },
  { code: "KeyZ", ctrl: true, command: { kind: "undo" } },
  { code: "KeyZ", ctrl: true, shift: true, command: { kind: "redo" } },
  { code: "KeyY", ctrl: true, command: { kind: "redo" } },
  { code: "Digit0", ctrl: true, command: { kind: "fit" } },
  { code: "Digit1", ctrl: true, command: { kind: "actual" } },
  { code: "Escape", command: { kind: "cancel" } },
];

/** The command of a key press, or null. Alt is a modifier only for the
 * sampler it holds: Alt with another key is no hotkey (the browser's). */
export function commandOf(p: Press): Command | null {
  if (p.alt && p.code !== "AltLeft" && p.code !== "AltRight") return null;
  const row = TABLE.find((r) => r.code === p.code && (r.ctrl ?? false) === p.ctrl && (r.shift ?? false) === p.shift);
  return row?.command ?? null;
}

/** Every hotkey of a tool, for its tooltip ("B", "Shift+M", "Alt"). */
export function hotkeyOf(tool: Tool): string {
  const row = TABLE.find((r) => (r.command.kind === "tool" || r.command.kind === "hold") && r.command.tool === tool);
  if (!row) return "";
  const key = row.code.replace(/^Key|^Digit/, "").replace(/Left$|Right$/, "");
  return [row.ctrl ? "Ctrl" : "", row.shift ? "Shift" : "", key].filter((s) => s !== "").join("+");
}

export const MIN_SIZE = 1;
export const MAX_SIZE = 512;

/** The brush size one step bigger or smaller: about a tenth of it, at
 * least one pixel, within 1 to 512. */
export function stepSize(size: number, by: 1 | -1): number {
  const next = by > 0 ? Math.max(size + 1, Math.round(size * 1.1)) : Math.min(size - 1, Math.round(size / 1.1));
  return Math.min(MAX_SIZE, Math.max(MIN_SIZE, next));
}

/** Hardness one tenth up or down, within 0 to 1. */
export function stepHardness(hardness: number, by: 1 | -1): number {
  return Math.min(1, Math.max(0, Math.round(hardness * 10 + by) / 10));
}

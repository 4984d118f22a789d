import assert from "node:assert/strict";
import { test } from "node:test";
import { commandOf, hotkeyOf, stepHardness, stepSize, type Command, type Press } from "./keymap";

const press = (code: string, mods: Partial<Omit<Press, "code">> = {}): Press => ({ code, ctrl: false, shift: false, alt: false, ...mods });

test("each hotkey gives its command, by the key's place whatever the layout", () => {
  const cases: [string, Press, Command | null][] = [
    ["B brush", press("KeyB"), { kind: "tool", tool: "brush" }],
    ["E eraser", press("KeyE"), { kind: "tool", tool: "eraser" }],
    ["M mask brush", press("KeyM"), { kind: "tool", tool: "mask-brush" }],
    ["Shift+M mask eraser", press("KeyM", { shift: true }), { kind: "tool", tool: "mask-eraser" }],
    ["V move", press("KeyV"), { kind: "tool", tool: "move" }],
    ["Alt holds the sampler", press("AltLeft", { alt: true }), { kind: "hold", tool: "sampler" }],
    ["right Alt too", press("AltRight", { alt: true }), { kind: "hold", tool: "sampler" }],
    ["[ smaller", press("BracketLeft"), { kind: "size", by: -1 }],
    ["] bigger", press("BracketRight"), { kind: "size", by: 1 }],
    ["Shift+[ softer", press("BracketLeft", { shift: true }), { kind: "hardness", by: -1 }],
    ["Shift+] harder", press("BracketRight", { shift: true }), { kind: "hardness", by: 1 }],
    ["1 is 10 %", press("Digit1"), { kind: "opacity", value: 0.1 }],
    ["5 is 50 %", press("Digit5"), { kind: "opacity", value: 0.5 }],
    ["0 is 100 %", press("Digit0"), { kind: "opacity", value: 1 }],
    ["X swaps the colours", press("KeyX"), { kind: "swap-colors" }],
    ["Ctrl+Z undo", press("KeyZ", { ctrl: true }), { kind: "undo" }],
    ["Ctrl+Shift+Z redo", press("KeyZ", { ctrl: true, shift: true }), { kind: "redo" }],
    ["Ctrl+Y redo", press("KeyY", { ctrl: true }), { kind: "redo" }],
    ["Ctrl+0 fit", press("Digit0", { ctrl: true }), { kind: "fit" }],
    ["Ctrl+1 100 %", press("Digit1", { ctrl: true }), { kind: "actual" }],
    ["Escape cancels", press("Escape"), { kind: "cancel" }],
    ["Z alone is nothing", press("KeyZ"), null],
    ["Ctrl+B is the browser's", press("KeyB", { ctrl: true }), null],
    ["Alt+B is the browser's", press("KeyB", { alt: true }), null],
    ["Shift+B is nothing", press("KeyB", { shift: true }), null],
    ["an unknown key", press("KeyQ"), null],
  ];
  for (const [name, p, want] of cases) assert.deepEqual(commandOf(p), want, name);
});

test("a tool's tooltip names its hotkey", () => {
  assert.deepEqual((["brush", "eraser", "mask-brush", "mask-eraser", "move", "sampler"] as const).map(hotkeyOf), ["B", "E", "M", "Shift+M", "V", "Alt"]);
});

test("a size step is about a tenth, at least a pixel, within 1 to 512", () => {
  const cases: [number, 1 | -1, number][] = [
    [1, -1, 1],
    [1, 1, 2],
    [5, 1, 6],
    [5, -1, 4],
    [100, 1, 110],
    [110, -1, 100],
    [510, 1, 512],
    [512, 1, 512],
  ];
  for (const [size, by, want] of cases) assert.equal(stepSize(size, by), want, `${size} ${by}`);
});

test("a hardness step is a tenth, within 0 to 1", () => {
  assert.deepEqual([stepHardness(0.7, 1), stepHardness(0.7, -1), stepHardness(1, 1), stepHardness(0.05, -1), stepHardness(0.95, 1)], [0.8, 0.6, 1, 0, 1]);
});

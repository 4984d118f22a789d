import assert from "node:assert/strict";
import { test } from "node:test";
import { BRUSH_DEFAULTS, MASK_TINT } from "./brush";
import { MASK, newLayer, newMeta } from "./format";
import { keptSteps, strokeKind, strokeLayer } from "./stroke";

test("a stroke paints the active layer while it is visible and unlocked, the mask with the mask's tools", () => {
  const meta = newMeta(512, 512, "one");
  meta.layers = [newLayer("a", "A"), newLayer("locked", "L", { locked: true }), newLayer("hidden", "H", { visible: false })];
  const cases: [tool: Parameters<typeof strokeLayer>[0], active: string, want: string | null][] = [
    ["brush", "a", "a"],
    ["eraser", "a", "a"],
    ["brush", "locked", null],
    ["brush", "hidden", null],
    ["brush", "gone", null],
    ["mask-brush", "locked", MASK],
    ["mask-eraser", "gone", MASK],
    ["move", "a", null],
    ["sampler", "a", null],
  ];
  for (const [tool, active, want] of cases) assert.equal(strokeLayer(tool, meta, active), want, `${tool} on ${active}`);
});

test("each tool lays its own brush; the mask's in its tint; the erasers take away", () => {
  const brushes = { ...BRUSH_DEFAULTS, maskBrush: { ...BRUSH_DEFAULTS.maskBrush, color: "#000000" } };
  assert.deepEqual(strokeKind("brush", brushes), { settings: brushes.brush, erase: false });
  assert.deepEqual(strokeKind("eraser", brushes), { settings: brushes.eraser, erase: true });
  assert.deepEqual(strokeKind("mask-brush", brushes), { settings: { ...brushes.maskBrush, color: MASK_TINT }, erase: false });
  assert.equal(strokeKind("mask-eraser", brushes).erase, true);
});

test("a kept stroke is known as held by its step's id: in the history, a group's part, or an unsaved action", () => {
  const meta = newMeta(512, 512, "one");
  meta.history.undo.push({ t: "group", id: "g", steps: [{ t: "tiles", id: "in-group", layer: "a", before: [], after: [] }] });
  meta.history.redo.push({ t: "tiles", id: "redo", layer: "a", before: [], after: [] });
  const held = keptSteps(meta, [
    { kind: "do", step: { t: "tiles", id: "unsaved", layer: "a", before: [], after: [] } },
    { kind: "undo", id: "not-a-step" },
  ]);
  for (const id of ["in-group", "redo", "unsaved"]) assert.ok(held.has(id), id);
  assert.equal(held.has("not-a-step"), false);
  assert.equal(held.has("never-came"), false);
});

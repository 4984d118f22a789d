import assert from "node:assert/strict";
import { test } from "node:test";
import { BRUSH_DEFAULTS, MASK_TINT } from "../../canvas/brush";
import { createTools } from "./tools";

function made() {
  const calls = { shared: 0, shown: 0 };
  const tools = createTools({ shared: () => calls.shared++, shown: () => calls.shown++ });
  return { tools, calls };
}

test("the brushes start from the one set of defaults, the mask's in its tint", () => {
  const { tools } = made();
  assert.deepEqual(tools.brush.value, BRUSH_DEFAULTS.brush);
  assert.equal(tools.maskBrush.value.color, MASK_TINT);
  tools.setSettings("brush", { size: 3 });
  assert.equal(BRUSH_DEFAULTS.brush.size, 24, "the defaults are not changed by a setting");
});

test("a setting or a colour is shared; a tool or the mask's view is redrawn", () => {
  const { tools, calls } = made();
  tools.setSettings("eraser", { hardness: 0.2 });
  tools.setColor("#102030");
  tools.setColor("#405060");
  tools.setColor("#102030");
  assert.equal(calls.shared, 4);
  assert.equal(tools.brush.value.color, "#102030");
  assert.deepEqual(tools.recentColors.value, ["#102030", "#405060"]);
  tools.setShowMask(false);
  tools.setTool("mask-eraser");
  assert.equal(tools.showMask.value, true, "a mask tool shows the mask");
  assert.equal(calls.shown, 2);
});

test("what another device set is taken, and the shared members read back", () => {
  const { tools, calls } = made();
  const pen = { size: 5, hardness: 1, opacity: 0.5, color: "#abcdef" };
  tools.take({ maskBrush: pen, recentColors: ["#abcdef"] });
  assert.deepEqual(tools.shared(), { recentColors: ["#abcdef"], brush: BRUSH_DEFAULTS.brush, eraser: BRUSH_DEFAULTS.eraser, maskBrush: pen });
  assert.equal(calls.shared, 0, "taking is not written back");
});

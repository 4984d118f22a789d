import assert from "node:assert/strict";
import { test } from "node:test";
import { RECENT_COLORS, readShared, withRecent, writeShared } from "./sharedStateModel";

const pen = { size: 10, hardness: 0.5, opacity: 0.8, color: "#123456" };

test("a colour used goes first, once, and the list is bounded", () => {
  assert.deepEqual(withRecent(["#000000", "#ffffff"], "#ffffff"), ["#ffffff", "#000000"]);
  const many = Array.from({ length: 20 }, (_, i) => `#0000${i.toString(16).padStart(2, "0")}`);
  assert.equal(withRecent(many, "#abcdef").length, RECENT_COLORS);
});

test("the state is read leniently: what is not a colour or a brush is left out", () => {
  const cases: { name: string; state: Record<string, unknown>; want: ReturnType<typeof readShared> }[] = [
    { name: "empty", state: {}, want: {} },
    { name: "colours filtered", state: { recentColors: ["#ABCDEF", "red", 3, "#12345"] }, want: { recentColors: ["#ABCDEF"] } },
    { name: "colours not a list", state: { recentColors: "#abcdef" }, want: {} },
    { name: "a whole brush", state: { brush: pen }, want: { brush: pen } },
    { name: "a brush without its colour", state: { eraser: { size: 1, hardness: 1, opacity: 1 } }, want: {} },
    { name: "the mask's brush", state: { maskBrush: pen, other: 1 }, want: { maskBrush: pen } },
  ];
  for (const c of cases) assert.deepEqual(readShared(c.state), c.want, c.name);
});

test("writing keeps every member that is not the canvas's", () => {
  const mine = { recentColors: ["#000000"], brush: pen, eraser: pen, maskBrush: pen };
  assert.deepEqual(writeShared({ scene3d: { a: 1 }, brush: 5 }, mine), { scene3d: { a: 1 }, ...mine });
});

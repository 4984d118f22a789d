import assert from "node:assert/strict";
import { test } from "node:test";
import { fnv1a36 } from "./fnv1a";

test("the naming hash matches the server's", () => {
  const cases: [string, string][] = [
    ["abc", "7aigaz"],
    ["", "ztntfp"], // 2166136261, six digits
    ["ж", "e5o7m1"], // U+0436 XORed whole, not its two UTF-8 bytes
    ["😀", "1r2uqn"], // U+1F600 is one code point, not two UTF-16 units
    ["Bodies/Male_Base.glb", "z0lxuo"],
    ["Parts/M/left_hand.glb#2", "44n0lp"],
  ];
  for (const [text, want] of cases) assert.equal(fnv1a36(text), want, text);
});

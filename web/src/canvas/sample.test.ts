import assert from "node:assert/strict";
import { test } from "node:test";
import { hexOf } from "./sample";

test("a sampled pixel is written as #rrggbb, its alpha left out", () => {
  assert.equal(hexOf([255, 0, 16, 128]), "#ff0010");
  assert.equal(hexOf(new Uint8ClampedArray([1, 2, 3, 0])), "#010203");
  assert.equal(hexOf([]), "#000000");
});

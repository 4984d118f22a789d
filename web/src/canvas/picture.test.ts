import assert from "node:assert/strict";
import { test } from "node:test";
import { scaleFor } from "./picture";

test("a picture is scaled to fit its bound on the long side, never enlarged", () => {
  assert.equal(scaleFor(4096, 2048, 512), 0.125);
  assert.equal(scaleFor(2048, 4096, 512), 0.125);
  assert.equal(scaleFor(256, 256, 512), 1);
  assert.equal(scaleFor(4096, 4096), 1);
});

import assert from "node:assert/strict";
import { test } from "node:test";
import { Refused } from "../../api/client";
import { createNotices } from "./notices";

test("a refused background job is said by its source until the source succeeds", async () => {
  const n = createNotices();
  n.background("thumb", "canvas.thumb_failed", Promise.reject(new Refused(413, "too large")));
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(n.lines.value.length, 1);
  assert.match(n.lines.value[0] ?? "", /too large/);
  n.set("outbox", "memory only");
  assert.equal(n.lines.value.length, 2);
  n.background("thumb", "canvas.thumb_failed", Promise.resolve());
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(n.lines.value, ["memory only"]);
  n.clear();
  assert.deepEqual(n.lines.value, []);
});

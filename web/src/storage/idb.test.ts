import assert from "node:assert/strict";
import { test } from "node:test";
import { sortRecords } from "./idb";

test("records are sorted into those that read and those to set aside; a missing one is neither", () => {
  const read = (v: unknown) => (v instanceof Uint8Array ? v : null);
  const tile = new Uint8Array([1, 2]);
  const { good, bad } = sortRecords(["a", "b", "c", "d"], [tile, "not bytes", undefined, { 0: 1 }], read);
  assert.deepEqual([...good], [["a", tile]]);
  assert.deepEqual(bad, [
    { key: "b", value: "not bytes" },
    { key: "d", value: { 0: 1 } },
  ]);
});

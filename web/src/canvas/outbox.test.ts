import assert from "node:assert/strict";
import { test } from "node:test";
import { readActions } from "./outbox";

test("the outbox's actions are read, not trusted: a record with any action that does not read is not replayed", () => {
  const step = { t: "tiles", id: "s1", layer: "l1", before: [["0,0", ""]], after: [["0,0", "d:t1"]] };
  assert.deepEqual(
    readActions([
      { kind: "do", step },
      { kind: "undo", id: "s1" },
    ]),
    [
      { kind: "do", step },
      { kind: "undo", id: "s1" },
    ],
  );
  assert.deepEqual(readActions([]), []);
  for (const bad of [null, "x", { kind: "do" }, [{ kind: "do", step: { t: "nothing", id: "s" } }], [{ kind: "undo" }], [{ kind: "redo", id: 7 }], [1]])
    assert.equal(readActions(bad), null, JSON.stringify(bad));
});

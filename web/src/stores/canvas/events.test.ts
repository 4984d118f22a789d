import assert from "node:assert/strict";
import { test } from "node:test";
import { freeze } from "../../shell/freeze";
import { followDoc } from "./events";
import { createNotices } from "./notices";

test("the open document sends what waits at a freeze, and nothing is followed once it stops", () => {
  const calls: string[] = [];
  const sync = { remoteSaved: (rev: number) => calls.push(`remote ${rev}`), flush: () => calls.push("flush") };
  const stop = followDoc("canvas~p1", {
    sync,
    present: () => true,
    changed: () => calls.push("changed"),
    refreshProject: async () => calls.push("project"),
    notices: createNotices(),
  });
  freeze("tab");
  assert.deepEqual(calls, ["flush"]);
  stop();
  freeze("tab");
  assert.deepEqual(calls, ["flush"], "a closed canvas is not told");
});

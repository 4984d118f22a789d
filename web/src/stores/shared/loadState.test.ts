import assert from "node:assert/strict";
import { test } from "node:test";
import { Refused, Unreachable } from "../../api/client";
import { loader } from "./loadState";

// A fetch whose answers the test hands out, in any order.
function pending<T>() {
  const calls: { resolve: (v: T) => void; reject: (e: unknown) => void }[] = [];
  const fetch = (..._args: unknown[]) => new Promise<T>((resolve, reject) => calls.push({ resolve, reject }));
  return { calls, fetch };
}

test("a load goes from idle through loading to ready, and stays ready while taken afresh", async () => {
  const { calls, fetch } = pending<number>();
  const taken: number[] = [];
  const l = loader(fetch, (n) => taken.push(n));
  assert.deepEqual(l.state.value, { state: "idle" });
  const first = l.run();
  assert.deepEqual(l.state.value, { state: "loading" });
  calls[0]?.resolve(1);
  assert.equal(await first, true);
  assert.deepEqual(l.state.value, { state: "ready" });
  const again = l.run();
  assert.deepEqual(l.state.value, { state: "ready" });
  calls[1]?.resolve(2);
  await again;
  assert.deepEqual(taken, [1, 2]);
});

test("a refusal or an unreachable server is kept with its words, and try again loads with the same arguments", async () => {
  const { calls, fetch } = pending<string>();
  const args: unknown[][] = [];
  const l = loader(
    (id: string) => {
      args.push([id]);
      return fetch();
    },
    () => undefined,
  );
  const refused = l.run("a");
  calls[0]?.reject(new Refused(503, "The engine is offline"));
  assert.equal(await refused, false);
  assert.deepEqual(l.state.value, { state: "failed", refusal: "The engine is offline" });
  const retried = l.retry();
  assert.deepEqual(l.state.value, { state: "loading" });
  calls[1]?.reject(new Unreachable());
  await retried;
  assert.equal(l.state.value.state, "failed");
  assert.deepEqual(args, [["a"], ["a"]]);
});

test("of overlapping loads only the last one asked for is taken", async () => {
  const { calls, fetch } = pending<number>();
  const taken: number[] = [];
  const l = loader(fetch, (n) => taken.push(n));
  const older = l.run();
  const newer = l.run();
  calls[1]?.resolve(2);
  calls[0]?.reject(new Refused(500, "late"));
  assert.deepEqual([await older, await newer], [false, true]);
  assert.deepEqual(taken, [2]);
  assert.deepEqual(l.state.value, { state: "ready" });
});

test("a fault of the page is not taken for a refusal", async () => {
  const l = loader(
    () => Promise.reject(new TypeError("bug")),
    () => undefined,
  );
  await assert.rejects(l.run(), TypeError);
});

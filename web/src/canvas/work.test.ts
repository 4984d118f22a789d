import assert from "node:assert/strict";
import { test } from "node:test";
import { WorkQueue } from "./work";

test("jobs run one after the other, and a failed one does not stop the next", async () => {
  const q = new WorkQueue(() => undefined);
  const order: string[] = [];
  const slow = q.run(async () => {
    await new Promise((r) => setTimeout(r, 5));
    order.push("slow");
  });
  const failing = q.run(() => {
    order.push("failing");
    throw new Error("codec");
  });
  const last = q.run(() => {
    order.push("last");
    return 7;
  });
  await slow;
  await assert.rejects(failing, /codec/);
  assert.equal(await last, 7);
  assert.deepEqual(order, ["slow", "failing", "last"]);
});

test("the queue is idle once every hold is released", async () => {
  const q = new WorkQueue(() => undefined);
  assert.equal(q.idle, true);
  await q.whenIdle();
  q.hold();
  q.hold();
  let done = false;
  const waited = q.whenIdle().then(() => (done = true));
  q.release();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(done, false);
  q.release();
  await waited;
  assert.equal(q.idle, true);
});

test("held work is released when its job ends, also when it fails", async () => {
  const q = new WorkQueue(() => undefined);
  q.hold();
  await assert.rejects(
    q.finish(() => Promise.reject(new Error("tile"))),
    /tile/,
  );
  assert.equal(q.idle, true);
});

test("a started job's failure is reported, held work is released, and the queue says when work comes to be held and when none is", async () => {
  const reported: unknown[] = [];
  const busy: boolean[] = [];
  const q = new WorkQueue(
    (e) => reported.push(e),
    (held) => busy.push(held),
  );
  q.hold();
  q.start(() => {
    throw new Error("codec");
  }, true);
  q.start(() => undefined);
  await q.run(() => undefined);
  assert.deepEqual(
    reported.map((e) => (e instanceof Error ? e.message : e)),
    ["codec"],
  );
  assert.deepEqual(busy, [true, false]);
  assert.equal(q.idle, true);
});

import assert from "node:assert/strict";
import { test } from "node:test";
import { FrameQueue } from "./frameQueue";

// A sender whose frames settle when the test says so.
function sender() {
  const sent: string[] = [];
  const settle: Array<(fail?: Error) => void> = [];
  const send = (frame: string) =>
    new Promise<void>((resolve, reject) => {
      sent.push(frame);
      settle.push((fail) => (fail ? reject(fail) : resolve()));
    });
  return { sent, settle, send };
}
const tick = () => new Promise((r) => setTimeout(r, 0));

test("one frame at a time; the newest of those that came meanwhile goes next, the others never", async () => {
  const s = sender();
  const q = new FrameQueue(s.send, () => assert.fail("no failure"));
  q.push("a");
  q.push("b");
  q.push("c");
  assert.deepEqual(s.sent, ["a"]);
  assert.equal(q.busy, true);
  s.settle[0]?.();
  await tick();
  assert.deepEqual(s.sent, ["a", "c"]);
  s.settle[1]?.();
  await tick();
  assert.equal(q.busy, false);
  q.push("d");
  assert.deepEqual(s.sent, ["a", "c", "d"]);
});

test("a failed frame is told, and the frame that waited still goes", async () => {
  const s = sender();
  const failures: unknown[] = [];
  const q = new FrameQueue(s.send, (e) => failures.push(e));
  q.push("a");
  q.push("b");
  s.settle[0]?.(new Error("refused"));
  await tick();
  assert.equal(failures.length, 1);
  assert.deepEqual(s.sent, ["a", "b"]);
});

test("clear drops the frame that waits", async () => {
  const s = sender();
  const q = new FrameQueue(s.send, () => undefined);
  q.push("a");
  q.push("b");
  q.clear();
  s.settle[0]?.();
  await tick();
  assert.deepEqual(s.sent, ["a"]);
  assert.equal(q.busy, false);
});

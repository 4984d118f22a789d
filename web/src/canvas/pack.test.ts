import assert from "node:assert/strict";
import { test } from "node:test";
import { BadPack, packsOf, readPack } from "./pack";

function entry(key: string, data: number[]): number[] {
  const k = [...new TextEncoder().encode(key)];
  const d = data.length;
  return [k.length & 255, k.length >> 8, ...k, d & 255, (d >> 8) & 255, (d >> 16) & 255, d >>> 24, ...data];
}

function buffer(bytes: number[]): ArrayBuffer {
  return new Uint8Array(bytes).buffer;
}

test("a pack of one 12-byte key with 300 bytes is read back whole", () => {
  const data = Array.from({ length: 300 }, (_, i) => i & 255);
  const bytes = entry("canvas:t123A", data);
  assert.equal(bytes.length, 318);
  assert.deepEqual(bytes.slice(0, 2), [0x0c, 0]);
  const [e, ...rest] = readPack(buffer(bytes));
  assert.equal(rest.length, 0);
  assert.equal(e?.key, "canvas:t123A");
  assert.deepEqual([...e.data], data);
});

test("entries come in order, a key twice twice, and an empty pack is no entry", () => {
  const bytes = [...entry("canvas:a", [1]), ...entry("canvas~p1:b", []), ...entry("canvas:a", [1])];
  assert.deepEqual(
    readPack(buffer(bytes)).map((e) => [e.key, e.data.length]),
    [
      ["canvas:a", 1],
      ["canvas~p1:b", 0],
      ["canvas:a", 1],
    ],
  );
  assert.deepEqual(readPack(new ArrayBuffer(0)), []);
});

test("a pack cut inside an entry is refused", () => {
  const bytes = entry("canvas:a", [1, 2, 3]);
  for (const cut of [1, 5, bytes.length - 1]) assert.throws(() => readPack(buffer(bytes.slice(0, cut))), BadPack);
});

test("keys go in packs of at most 512", () => {
  const keys = Array.from({ length: 1100 }, (_, i) => `canvas:${i}`);
  assert.deepEqual(
    packsOf(keys).map((p) => p.length),
    [512, 512, 76],
  );
  assert.deepEqual(packsOf([]), []);
});

import assert from "node:assert/strict";
import { test } from "node:test";
import { KEEP_DABS, KEEP_STROKES, StrokeJournal, type KeptStroke } from "./strokeJournal";

function memory() {
  const m = new Map<string, string>();
  return {
    m,
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
  };
}

const stroke = (id: string, dabs = 3): KeptStroke => ({
  id,
  layer: "l1",
  erase: false,
  settings: { size: 12, hardness: 0.8, opacity: 1, color: "#112233" },
  dabs: Array.from({ length: dabs }, (_, i) => ({ x: i, y: 2 * i, d: 12, alpha: 1 })),
});

test("a stroke is kept at once, read back as it was, and goes when its step is held elsewhere", () => {
  const store = memory();
  const j = new StrokeJournal(store, "d1");
  assert.equal(j.add(stroke("a")), true);
  assert.equal(j.add(stroke("b")), true);
  assert.deepEqual(new StrokeJournal(store, "d1").list(), [stroke("a"), stroke("b")]);
  assert.deepEqual(new StrokeJournal(store, "d2").list(), [], "each document keeps its own");
  j.remove("a");
  assert.deepEqual(j.list(), [stroke("b")]);
  j.remove("b");
  assert.equal(store.m.size, 0);
});

test("the journal is bounded, and what does not read is left out", () => {
  const store = memory();
  const j = new StrokeJournal(store, "d");
  assert.equal(j.add(stroke("long", KEEP_DABS + 1)), false);
  for (let i = 0; i < KEEP_STROKES; i++) assert.equal(j.add(stroke(`s${i}`)), true);
  assert.equal(j.add(stroke("one more")), false);
  for (const bad of ["not json", "{}", JSON.stringify([{ id: 1 }, stroke("ok"), { ...stroke("x"), dabs: [{ x: "1" }] }])]) {
    store.m.set("velmora-strokes:d", bad);
    assert.deepEqual(
      j.list().map((s) => s.id),
      bad.includes("ok") ? ["ok"] : [],
    );
  }
  assert.equal(new StrokeJournal(null, "d").add(stroke("a")), false);
  const full = {
    ...memory(),
    setItem: () => {
      throw new Error("QuotaExceededError");
    },
  };
  assert.equal(new StrokeJournal(full, "d").add(stroke("a")), false);
});

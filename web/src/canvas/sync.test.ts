import assert from "node:assert/strict";
import { test } from "node:test";
import { Refused, Unreachable } from "../api/client";
import { keysOf, newLayer, newMeta, readMeta, type Meta, type Step } from "./format";
import { commit } from "./history";
import type { Action } from "./merge";
import { readRecord, without, type DocRecord, type PutAnswer } from "./docRecord";
import { Sync, type Outbox, type SyncState, type Transport } from "./sync";

// The server's side of the save road, in memory: revisions and tiles.
class FakeServer implements Transport {
  record: DocRecord | null = null;
  tiles = new Set<string>();
  puts: string[] = [];
  docPuts = 0;
  /** What each call throws meanwhile (the server away, its refusal, ...). */
  failure: Error | null = null;
  async getDoc() {
    this.check();
    return this.record && structuredClone(this.record);
  }
  async missing(keys: string[]) {
    this.check();
    return keys.filter((k) => !this.tiles.has(k));
  }
  async putTile(key: string) {
    this.check();
    this.puts.push(key);
    this.tiles.add(key);
  }
  async putDoc(meta: Meta, extra: unknown, baseRev: number | null): Promise<PutAnswer> {
    this.check();
    this.docPuts++;
    if (this.record && baseRev !== null && baseRev !== this.record.rev) return { kind: "stale", record: structuredClone(this.record) };
    const lack = [...keysOf(meta)].filter((k) => !this.tiles.has(k)).sort();
    if (lack.length > 0) return { kind: "missing", keys: lack };
    this.record = { rev: (this.record?.rev ?? 0) + 1, meta: structuredClone(meta), extra };
    return { kind: "ok", rev: this.record.rev };
  }
  private check() {
    if (this.failure !== null) throw this.failure;
  }
}

function memoryOutbox(): Outbox & { actions: Action[] } {
  const box = {
    actions: [] as Action[],
    async load() {
      return { actions: box.actions, tiles: new Map<string, Uint8Array>() };
    },
    async putTiles() {},
    async putActions(a: readonly Action[]) {
      box.actions = [...a];
    },
    async dropTiles() {},
  };
  return box;
}

function page(server: FakeServer) {
  let meta: Meta = newMeta(512, 512, "L");
  const outbox = memoryOutbox();
  const states: SyncState[] = [];
  const faults: unknown[] = [];
  const sync = new Sync(
    server,
    outbox,
    {
      meta: () => meta,
      prepare: async () => undefined,
      take: (m) => {
        meta = m;
      },
      idle: async () => undefined,
      isIdle: () => true,
      bytesOf: async (key) => (key === "canvas:a1" ? new Uint8Array([1]) : null),
      // The merged tile joins the unsaved tiles, as the page's merge does.
      merge: async (base, ours, theirs) => {
        const key = `canvas:merged-${[base, ours, theirs].map((k) => k.replace("canvas:", "") || "0").join("-")}`;
        sync.tiles.set(key, new Uint8Array([2]));
        return key;
      },
      fallback: { w: 512, h: 512, layerName: "L" },
    },
    { state: (s) => states.push(s), saved: () => undefined, fault: (e) => faults.push(e) },
  );
  const paint = (where: string, key: string, id: string) => {
    const layer = meta.layers[0];
    const before = layer?.tiles.find(([w]) => w === where)?.[1] ?? "";
    const step: Step = { t: "tiles", id, layer: layer?.id ?? "", before: [[where, before]], after: [[where, key]] };
    commit(meta, step);
    sync.record({ kind: "do", step }, new Map([[key, new Uint8Array([1])]]));
  };
  return { sync, outbox, paint, meta: () => meta, states, faults };
}

const layerTiles = (server: FakeServer) => readMeta(server.record?.meta, { w: 1, h: 1 }, "L").layers[0]?.tiles;

test("a stale save takes the server's record, replays the stroke on it and saves again", async () => {
  const server = new FakeServer();
  const a = page(server);
  a.meta().layers = [newLayer("base", "L")];
  await a.sync.open();
  a.sync.start();
  // Device A's first save makes the record; device B opens it.
  a.paint("0,0", "canvas:a1", "a1");
  await a.sync.saved();
  const b = page(server);
  await b.sync.open().then((m) => {
    b.sync["doc"].take(m);
    b.sync.start();
  });
  b.paint("1,0", "canvas:b1", "b1");
  await b.sync.saved();
  // A paints again from revision 1: the answer is stale, the merge keeps both.
  a.paint("2,0", "canvas:a2", "a2");
  await a.sync.saved();
  assert.equal(server.record?.rev, 3);
  assert.deepEqual(layerTiles(server), [
    ["0,0", "canvas:a1"],
    ["1,0", "canvas:b1"],
    ["2,0", "canvas:a2"],
  ]);
  assert.deepEqual(a.outbox.actions, [], "nothing waits once confirmed");
});

test("a stroke on a tile the other device painted is merged, not lost", async () => {
  const server = new FakeServer();
  const a = page(server);
  await a.sync.open();
  a.sync.start();
  a.paint("0,0", "canvas:a1", "a1");
  await a.sync.saved();
  const b = page(server);
  await b.sync.open().then((m) => {
    b.sync["doc"].take(m);
    b.sync.start();
  });
  b.paint("0,0", "canvas:b1", "b1");
  await b.sync.saved();
  a.paint("0,0", "canvas:a2", "a2");
  await a.sync.saved();
  assert.deepEqual(layerTiles(server), [["0,0", "canvas:merged-a1-a2-b1"]]);
});

test("tiles the server lacks are uploaded, and a save while the server is away waits in the outbox", async () => {
  const server = new FakeServer();
  const a = page(server);
  await a.sync.open();
  a.sync.start();
  a.paint("0,0", "canvas:a1", "a1");
  await a.sync.saved();
  assert.deepEqual(server.puts, ["canvas:a1"]);
  server.failure = new Unreachable();
  a.paint("1,1", "canvas:a2", "a2");
  await new Promise((r) => setTimeout(r, 1300));
  assert.equal(server.record?.rev, 1);
  assert.equal(a.outbox.actions.length, 1, "the stroke is kept while the server is away");
  // The server comes back without a tile it had been sent (collected): the
  // page makes it again from its pixels.
  server.failure = null;
  server.tiles.delete("canvas:a1");
  await a.sync.saved();
  assert.equal(server.record.rev, 2);
  assert.deepEqual(server.puts, ["canvas:a1", "canvas:a2", "canvas:a1"]);
  assert.ok(server.tiles.has("canvas:a2"));
  assert.deepEqual(a.outbox.actions, []);
  // A tile nobody holds any more is taken out, and the save goes on.
  server.tiles.clear();
  a.paint("2,2", "canvas:a3", "a3");
  await a.sync.saved();
  assert.deepEqual(layerTiles(server), [
    ["0,0", "canvas:a1"],
    ["2,2", "canvas:a3"],
  ]);
});

test("a tile no one holds any more leaves the document: its layer slot goes, its steps name the empty tile", () => {
  const m = newMeta(512, 256, "L");
  m.layers = [newLayer("a", "A")];
  m.layers[0]?.tiles.push(["0,0", "d:lost"], ["1,0", "d:kept"]);
  const step: Step = { t: "tiles", id: "s", layer: "a", before: [["0,0", ""]], after: [["0,0", "d:lost"]] };
  m.history.undo.push({ t: "group", id: "g", steps: [step] });
  const out = without(m, new Set(["d:lost"]));
  assert.deepEqual(out.layers[0]?.tiles, [["1,0", "d:kept"]]);
  assert.deepEqual(out.history.undo[0], { t: "group", id: "g", steps: [{ ...step, after: [["0,0", ""]] }] });
  assert.deepEqual(m.layers[0]?.tiles.length, 2, "the document given is left as it was");
});

const tick = (ms: number) => new Promise((r) => setTimeout(r, ms));
async function until(cond: () => boolean): Promise<void> {
  for (let i = 0; i < 1000 && !cond(); i++) await tick(10);
  assert.ok(cond(), "the state never came");
}

test("each kind of failure is met as it should be, and the outbox keeps the stroke", async () => {
  const cases: { name: string; failure: Error; state: SyncState; retried: boolean; fault: boolean }[] = [
    { name: "no answer", failure: new Unreachable(), state: "offline", retried: true, fault: false },
    { name: "502", failure: new Refused(502, "bad gateway"), state: "offline", retried: true, fault: false },
    { name: "504", failure: new Refused(504, "gateway timeout"), state: "offline", retried: true, fault: false },
    { name: "400", failure: new Refused(400, "bad tile"), state: "refused", retried: false, fault: false },
    { name: "413", failure: new Refused(413, "tile too large"), state: "refused", retried: false, fault: false },
    { name: "422", failure: new Refused(422, "bad document"), state: "refused", retried: false, fault: false },
    { name: "unreadable answer", failure: new Refused(0, "unreadable"), state: "refused", retried: false, fault: false },
    { name: "the page's fault", failure: new TypeError("x is undefined"), state: "fault", retried: false, fault: true },
  ];
  for (const c of cases) {
    const server = new FakeServer();
    const a = page(server);
    await a.sync.open();
    a.sync.start();
    a.paint("0,0", "canvas:a1", "a1");
    await a.sync.saved();
    server.failure = c.failure;
    a.paint("1,0", "canvas:a2", "a2");
    await until(() => a.states.at(-1) === c.state);
    assert.equal(a.outbox.actions.length, 1, `${c.name}: the stroke stays in the outbox`);
    assert.equal(a.faults.length, c.fault ? 1 : 0, `${c.name}: only the page's fault goes to its report`);
    assert.equal(a.sync.refusal?.detail ?? null, c.state === "refused" && c.failure instanceof Refused ? c.failure.detail : null, c.name);
    // The server answers again: a passing failure is tried again and saved;
    // a refused save is not sent again.
    server.failure = null;
    const puts = server.docPuts;
    if (c.retried) {
      await a.sync.saved();
      assert.equal(server.record?.rev, 2, c.name);
      assert.equal(a.states.at(-1), "saved", c.name);
      assert.deepEqual(a.outbox.actions, [], c.name);
    } else {
      // Longer than the first wait before a retry.
      await tick(1200);
      assert.equal(server.docPuts, puts, `${c.name}: not tried again`);
      assert.equal(server.record?.rev, 1, c.name);
      a.paint("2,0", "canvas:a3", "a3");
      await tick(1200);
      assert.equal(server.docPuts, puts, `${c.name}: nor with a new stroke`);
      assert.equal(a.outbox.actions.length, 2, `${c.name}: the new stroke is kept too`);
      await assert.rejects(a.sync.saved(), (e) => e === c.failure, `${c.name}: a wait for the save is told why it cannot come`);
    }
  }
});

test("a document is read by its format version: an older one gains it and keeps what it holds, a newer one is refused in words", () => {
  const f = { w: 64, h: 64, layerName: "L" };
  const layers = [{ id: "a", name: "A", locked: false, tiles: [["0,0", "d:k"]], fill: null }];
  for (const saved of [
    { layers, scene3d: { kept: true } },
    { v: 1, layers, scene3d: { kept: true } },
  ]) {
    const m = readRecord(saved, f);
    assert.equal(m.v, 1);
    assert.deepEqual(m.scene3d, { kept: true }, "an unknown member is carried along");
    assert.deepEqual(m.layers[0]?.tiles, [["0,0", "d:k"]]);
  }
  assert.throws(
    () => readRecord({ v: 2, layers }, f),
    (e: unknown) => e instanceof Refused && /2/.test(e.detail) && /1/.test(e.detail),
  );
});

import assert from "node:assert/strict";
import { test } from "node:test";
import { keysOf, newLayer, newMeta, readMeta, type Meta, type Step } from "./format";
import { commit } from "./history";
import type { Action } from "./merge";
import { Sync, without, type DocRecord, type Outbox, type PutAnswer, type Transport } from "./sync";

// The server's side of the save road, in memory: revisions and tiles.
class FakeServer implements Transport {
  record: DocRecord | null = null;
  tiles = new Set<string>();
  puts: string[] = [];
  down = false;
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
    if (this.record && baseRev !== null && baseRev !== this.record.rev) return { kind: "stale", record: structuredClone(this.record) };
    const lack = [...keysOf(meta)].filter((k) => !this.tiles.has(k)).sort();
    if (lack.length > 0) return { kind: "missing", keys: lack };
    this.record = { rev: (this.record?.rev ?? 0) + 1, meta: structuredClone(meta), extra };
    return { kind: "ok", rev: this.record.rev };
  }
  private check() {
    if (this.down) throw new Error("unreachable");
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
    () => undefined,
    () => undefined,
  );
  const paint = (where: string, key: string, id: string) => {
    const layer = meta.layers[0];
    const before = layer?.tiles.find(([w]) => w === where)?.[1] ?? "";
    const step: Step = { t: "tiles", id, layer: layer?.id ?? "", before: [[where, before]], after: [[where, key]] };
    commit(meta, step);
    sync.record({ kind: "do", step }, new Map([[key, new Uint8Array([1])]]));
  };
  return { sync, outbox, paint, meta: () => meta };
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
  server.down = true;
  a.paint("1,1", "canvas:a2", "a2");
  await new Promise((r) => setTimeout(r, 1300));
  assert.equal(server.record?.rev, 1);
  assert.equal(a.outbox.actions.length, 1, "the stroke is kept while the server is away");
  // The server comes back without a tile it had been sent (collected): the
  // page makes it again from its pixels.
  server.down = false;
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

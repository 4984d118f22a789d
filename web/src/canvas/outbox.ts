// The unsaved work of one document in the browser's IndexedDB: the actions
// under the document's name, and the tiles they made under their keys.
// What IndexedDB cannot keep (a private window without it) lives in memory
// for the page's life. What is read back is checked: an action or a tile
// that does not read is set aside in the database (storage/idb.ts) and
// reported, never dropped and never replayed.
import { database, done, request, setAside, sortRecords } from "../storage/idb";
import { readStep } from "./format";
import type { Action } from "./merge";
import type { Outbox } from "./sync";

const ACTIONS = "actions";
const TILES = "tiles";
const open = database("velmora-canvas", [ACTIONS, TILES]);

/** An action as the outbox holds it, or null when it is not one. */
export function readAction(v: unknown): Action | null {
  if (typeof v !== "object" || v === null) return null;
  const o = v as Record<string, unknown>;
  if (o.kind === "do") {
    const step = readStep(o.step);
    return step ? { kind: "do", step } : null;
  }
  if ((o.kind === "undo" || o.kind === "redo") && typeof o.id === "string") return { kind: o.kind, id: o.id };
  return null;
}

/** The actions of a record: all of them, or null when any does not read
 * (the record is then set aside whole: its order matters). */
export function readActions(v: unknown): Action[] | null {
  if (!Array.isArray(v)) return null;
  const out: Action[] = [];
  for (const a of v) {
    const action = readAction(a);
    if (!action) return null;
    out.push(action);
  }
  return out;
}

const readTile = (v: unknown): Uint8Array | null => (v instanceof Uint8Array ? v : null);

/** False when IndexedDB cannot be opened: the outboxes then keep the
 * unsaved work in memory only, and a closed tab loses it. */
export async function outboxKept(): Promise<boolean> {
  return (await open()) !== null;
}

/** The outbox of document `doc`; `aside` is told how many records did not
 * read and were set aside. */
export function browserOutbox(doc: string, aside: (count: number) => void): Outbox {
  return {
    async load() {
      const db = await open();
      if (!db) return { actions: [], tiles: new Map() };
      const tx = db.transaction([ACTIONS, TILES], "readonly");
      const range = IDBKeyRange.bound(`${doc}:`, `${doc}:\uffff`);
      const [record, keys, values] = await Promise.all([
        request<unknown>(tx.objectStore(ACTIONS).get(doc)),
        request(tx.objectStore(TILES).getAllKeys(range)),
        request<unknown[]>(tx.objectStore(TILES).getAll(range)),
      ]);
      const actions = record === undefined ? [] : readActions(record);
      // The keys of a range of texts are texts.
      const tiles = sortRecords(
        keys.map((k) => (typeof k === "string" ? k : "")),
        values,
        readTile,
      );
      // The unreadable actions leave their place: the next write would put
      // the page's own there.
      if (!actions) await setAside(db, ACTIONS, [{ key: doc, value: record }]);
      await setAside(db, TILES, tiles.bad);
      const count = (actions ? 0 : 1) + tiles.bad.length;
      if (count > 0) aside(count);
      return { actions: actions ?? [], tiles: tiles.good };
    },
    async putTiles(tiles) {
      const db = await open();
      if (!db || tiles.size === 0) return;
      const tx = db.transaction(TILES, "readwrite");
      for (const [k, v] of tiles) tx.objectStore(TILES).put(v, k);
      await done(tx);
    },
    async putActions(actions) {
      const db = await open();
      if (!db) return;
      const tx = db.transaction(ACTIONS, "readwrite");
      if (actions.length === 0) tx.objectStore(ACTIONS).delete(doc);
      else tx.objectStore(ACTIONS).put(actions, doc);
      await done(tx);
    },
    async dropTiles(keys) {
      const db = await open();
      if (!db || keys.length === 0) return;
      const tx = db.transaction(TILES, "readwrite");
      for (const k of keys) tx.objectStore(TILES).delete(k);
      await done(tx);
    },
  };
}

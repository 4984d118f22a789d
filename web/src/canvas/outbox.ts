// The unsaved work of one document in the browser's IndexedDB: the actions
// under the document's name, and the tiles they made under their keys.
// What IndexedDB cannot keep (a private window without it) lives in memory
// for the page's life.
import type { Action } from "./merge";
import type { Outbox } from "./sync";

const DB = "velmora-canvas";
const ACTIONS = "actions";
const TILES = "tiles";

function request<T>(r: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error ?? new Error("indexeddb"));
  });
}

function done(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error ?? new Error("indexeddb"));
    tx.onabort = () => reject(tx.error ?? new Error("indexeddb"));
  });
}

let opened: Promise<IDBDatabase | null> | null = null;
function database(): Promise<IDBDatabase | null> {
  opened ??= new Promise((resolve) => {
    if (typeof indexedDB === "undefined") {
      resolve(null);
      return;
    }
    const r = indexedDB.open(DB, 1);
    r.onupgradeneeded = () => {
      r.result.createObjectStore(ACTIONS);
      r.result.createObjectStore(TILES);
    };
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => resolve(null);
  });
  return opened;
}

/** False when IndexedDB cannot be opened: the outboxes then keep the
 * unsaved work in memory only, and a closed tab loses it. */
export async function outboxKept(): Promise<boolean> {
  return (await database()) !== null;
}

/** The outbox of document `doc`. */
export function browserOutbox(doc: string): Outbox {
  return {
    async load() {
      const db = await database();
      if (!db) return { actions: [], tiles: new Map() };
      const tx = db.transaction([ACTIONS, TILES], "readonly");
      const actions = ((await request(tx.objectStore(ACTIONS).get(doc))) as Action[] | undefined) ?? [];
      const tiles = new Map<string, Uint8Array>();
      const range = IDBKeyRange.bound(`${doc}:`, `${doc}:\uffff`);
      const keys = (await request(tx.objectStore(TILES).getAllKeys(range))) as string[];
      const values = (await request(tx.objectStore(TILES).getAll(range))) as Uint8Array[];
      keys.forEach((k, i) => {
        const v = values[i];
        if (v) tiles.set(k, v);
      });
      return { actions, tiles };
    },
    async putTiles(tiles) {
      const db = await database();
      if (!db || tiles.size === 0) return;
      const tx = db.transaction(TILES, "readwrite");
      for (const [k, v] of tiles) tx.objectStore(TILES).put(v, k);
      await done(tx);
    },
    async putActions(actions) {
      const db = await database();
      if (!db) return;
      const tx = db.transaction(ACTIONS, "readwrite");
      if (actions.length === 0) tx.objectStore(ACTIONS).delete(doc);
      else tx.objectStore(ACTIONS).put(actions, doc);
      await done(tx);
    },
    async dropTiles(keys) {
      const db = await database();
      if (!db || keys.length === 0) return;
      const tx = db.transaction(TILES, "readwrite");
      for (const k of keys) tx.objectStore(TILES).delete(k);
      await done(tx);
    },
  };
}

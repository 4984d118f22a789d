// The pictures of the form's image slots kept across a reload, per workflow
// and slot, in the browser's IndexedDB ("velmora-slots"): a library
// picture by its id, a picture from this device as its file. Without
// IndexedDB (a private window) nothing is kept, and the slots simply start
// empty after a reload. A record that does not read as one of the two is
// left where it is and not used.

const DB = "velmora-slots";
const STORE = "slots";

/** Where a slot's picture came from. */
export type KeptPicture = { library: string } | { file: Blob };

function isKept(v: unknown): v is KeptPicture {
  if (typeof v !== "object" || v === null) return false;
  if ("library" in v) return typeof v.library === "string" && v.library !== "";
  return "file" in v && v.file instanceof Blob;
}

function request<T>(r: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error ?? new Error("indexeddb"));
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
    r.onupgradeneeded = () => r.result.createObjectStore(STORE);
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => resolve(null);
  });
  return opened;
}

const keyOf = (workflow: string, slot: string) => `${workflow}\n${slot}`;

async function store(mode: IDBTransactionMode): Promise<IDBObjectStore | null> {
  const db = await database();
  return db ? db.transaction(STORE, mode).objectStore(STORE) : null;
}

/** Keeps `picture` as slot `slot`'s of workflow `workflow`, or forgets it (null). */
export async function keepPicture(workflow: string, slot: string, picture: KeptPicture | null): Promise<void> {
  const s = await store("readwrite");
  if (!s) return;
  const key = keyOf(workflow, slot);
  if (picture) await request(s.put(picture, key));
  else await request(s.delete(key));
}

/** The pictures kept for `slots` of workflow `workflow`, by slot. */
export async function keptPictures(workflow: string, slots: readonly string[]): Promise<Map<string, KeptPicture>> {
  const s = await store("readonly");
  const out = new Map<string, KeptPicture>();
  if (!s) return out;
  const got = await Promise.all(slots.map((slot) => request<unknown>(s.get(keyOf(workflow, slot)))));
  slots.forEach((slot, i) => {
    const v = got[i];
    if (isKept(v)) out.set(slot, v);
  });
  return out;
}

// The pictures of the form's image slots kept across a reload, per workflow
// and slot, in the browser's IndexedDB ("velmora-slots"): a library
// picture by its id, a picture from this device as its file. Without
// IndexedDB (a private window) nothing is kept, and the slots simply start
// empty after a reload. A record that does not read as one of the two is
// set aside in the database (storage/idb.ts) and not used.
import { database, request, setAside, sortRecords } from "../../storage/idb";

const DB = "velmora-slots";
const STORE = "slots";

/** Where a slot's picture came from. */
export type KeptPicture = { library: string } | { file: Blob };

function readKept(v: unknown): KeptPicture | null {
  if (typeof v !== "object" || v === null) return null;
  if ("library" in v) return typeof v.library === "string" && v.library !== "" ? { library: v.library } : null;
  return "file" in v && v.file instanceof Blob ? { file: v.file } : null;
}

const open = database(DB, [STORE]);

const keyOf = (workflow: string, slot: string) => `${workflow}\n${slot}`;

/** Keeps `picture` as slot `slot`'s of workflow `workflow`, or forgets it (null). */
export async function keepPicture(workflow: string, slot: string, picture: KeptPicture | null): Promise<void> {
  const db = await open();
  if (!db) return;
  const s = db.transaction(STORE, "readwrite").objectStore(STORE);
  const key = keyOf(workflow, slot);
  if (picture) await request(s.put(picture, key));
  else await request(s.delete(key));
}

/** The pictures kept for `slots` of workflow `workflow`, by slot. */
export async function keptPictures(workflow: string, slots: readonly string[]): Promise<Map<string, KeptPicture>> {
  const db = await open();
  const out = new Map<string, KeptPicture>();
  if (!db) return out;
  const s = db.transaction(STORE, "readonly").objectStore(STORE);
  const keys = slots.map((slot) => keyOf(workflow, slot));
  const got = await Promise.all(keys.map((k) => request<unknown>(s.get(k))));
  const { good, bad } = sortRecords(keys, got, readKept);
  await setAside(db, STORE, bad);
  slots.forEach((slot, i) => {
    const k = good.get(keys[i] ?? "");
    if (k) out.set(slot, k);
  });
  return out;
}

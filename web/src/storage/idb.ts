// The page's own stores in the browser's IndexedDB (the canvas's unsaved
// work, the generate form's kept pictures): a database opened once, its
// requests and transactions as promises, and reads that are checked, not
// trusted. A record that does not read is moved into the database's
// "aside" store under where it came from, never dropped, and counted for
// its owner to report. Without IndexedDB (a private window) a database is
// null and its owner keeps nothing.

/** The store each database keeps its unreadable records in. */
export const ASIDE = "aside";

export function request<T>(r: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error ?? new Error("indexeddb"));
  });
}

export function done(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error ?? new Error("indexeddb"));
    tx.onabort = () => reject(tx.error ?? new Error("indexeddb"));
  });
}

/** Database `name` with `stores` (and ASIDE), opened at the first call;
 * null when the browser gives no IndexedDB. Version 2 is the first with
 * ASIDE: an older database gains what it lacks. */
export function database(name: string, stores: readonly string[]): () => Promise<IDBDatabase | null> {
  let opened: Promise<IDBDatabase | null> | null = null;
  return () => {
    opened ??= new Promise((resolve) => {
      if (typeof indexedDB === "undefined") {
        resolve(null);
        return;
      }
      const r = indexedDB.open(name, 2);
      r.onupgradeneeded = () => {
        for (const s of [...stores, ASIDE]) if (!r.result.objectStoreNames.contains(s)) r.result.createObjectStore(s);
      };
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => resolve(null);
    });
    return opened;
  };
}

/** The records read under `keys`, checked by `read` (null: it does not
 * read): the good ones by key, and those that do not read, to set aside. */
export function sortRecords<T>(keys: readonly string[], values: readonly unknown[], read: (v: unknown) => T | null) {
  const good = new Map<string, T>();
  const bad: { key: string; value: unknown }[] = [];
  keys.forEach((key, i) => {
    const value = values[i];
    if (value === undefined) return;
    const r = read(value);
    if (r === null) bad.push({ key, value });
    else good.set(key, r);
  });
  return { good, bad };
}

/** Moves each of `records` of store `store` into ASIDE (`keep`: leave the
 * original where it is), under the store, the key and the time. */
export async function setAside(db: IDBDatabase, store: string, records: readonly { key: string; value: unknown }[], keep = false): Promise<void> {
  if (records.length === 0) return;
  const tx = db.transaction([store, ASIDE], "readwrite");
  const at = Date.now();
  for (const { key, value } of records) {
    tx.objectStore(ASIDE).put(value, `${store}\n${key}\n${at}`);
    if (!keep) tx.objectStore(store).delete(key);
  }
  await done(tx);
}

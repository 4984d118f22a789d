// The save road and the other devices' changes, for one document.
// Each local action is kept (with the tiles it made) in the outbox until
// the server confirms a record that holds it. A save asks which of those
// tiles the server lacks, uploads them, then sends the record with the
// revision it started from; a stale answer replays the unsaved actions on
// the server's record, a missing-tiles answer uploads them, and both try
// again. Saves go at most about once a second: a stroke after a quiet
// second is sent at once, those that follow wait for the second to end.
import { addStepKeys, keysOf, leaves, readMeta, type Meta, type Slot } from "./format";
import { replay, type Action, type TileMerge } from "./merge";

export interface DocRecord {
  rev: number;
  meta: unknown;
  extra: unknown;
}

export type PutAnswer = { kind: "ok"; rev: number } | { kind: "stale"; record: DocRecord } | { kind: "missing"; keys: string[] };

/** The server, as the save road uses it. */
export interface Transport {
  getDoc(): Promise<DocRecord | null>;
  missing(keys: string[]): Promise<string[]>;
  putTile(key: string, gz: Uint8Array): Promise<void>;
  putDoc(meta: Meta, extra: unknown, baseRev: number | null): Promise<PutAnswer>;
}

/** Where unsaved work outlives the page (IndexedDB in the browser). */
export interface Outbox {
  load(): Promise<{ actions: Action[]; tiles: Map<string, Uint8Array> }>;
  putTiles(tiles: ReadonlyMap<string, Uint8Array>): Promise<void>;
  putActions(actions: readonly Action[]): Promise<void>;
  dropTiles(keys: readonly string[]): Promise<void>;
}

/** The document the sync works for. */
export interface SyncedDoc {
  /** The current meta (the sync reads it; it never changes it). */
  meta(): Meta;
  /** Makes ready what showing `meta` needs (its tiles). */
  prepare(meta: Meta): Promise<void>;
  /** Takes `meta` as the document's new state, at once. */
  take(meta: Meta): void;
  /** Resolves when no stroke is under way. */
  idle(): Promise<void>;
  /** True when no stroke is under way (nor waits to be recorded). */
  isIdle(): boolean;
  merge: TileMerge;
  /** The bytes of a tile this page shows or holds decoded, made again
   * (its key names its pixels); null when it has none. */
  bytesOf(key: string): Promise<Uint8Array | null>;
  /** Size of a fresh frame, and the first layer's name, for a record without them. */
  fallback: { w: number; h: number; layerName: string };
}

export type SyncState = "saved" | "pending" | "saving" | "offline";

const SAVE_EVERY_MS = 1000;
// Tile uploads under way at once.
const UPLOADS = 4;
const RETRY_MS = [1000, 2000, 4000, 8000];
// The most rounds of one save (stale answers and uploads) before waiting.
const MAX_ROUNDS = 8;

/** `meta` without the tile keys `lost`: a layer's slot of one goes, a
 * step's names the empty tile instead. */
export function without(meta: Meta, lost: ReadonlySet<string>): Meta {
  const m = structuredClone(meta);
  const emptied = (list: Slot[]) => list.map(([w, k]): Slot => [w, lost.has(k) ? "" : k]);
  for (const l of [...m.layers, m.mask, ...m.history.layers]) l.tiles = l.tiles.filter(([, k]) => !lost.has(k));
  for (const s of [...m.history.undo, ...m.history.redo])
    for (const leaf of leaves(s))
      if (leaf.t === "tiles") {
        leaf.before = emptied(leaf.before);
        leaf.after = emptied(leaf.after);
      }
  return m;
}

export class Sync {
  rev: number | null = null;
  extra: unknown = null;
  /** Unsaved actions, oldest first. */
  actions: Action[] = [];
  /** The bytes of tiles the server may not hold yet. */
  readonly tiles = new Map<string, Uint8Array>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running = false;
  private remote = false;
  private failures = 0;
  private lastRun = 0;
  private fresh = false;
  // Nothing is saved or taken from the server before the document shows
  // what open() answered.
  private started = false;
  private settled: (() => void)[] = [];

  constructor(
    private readonly server: Transport,
    private readonly outbox: Outbox,
    private readonly doc: SyncedDoc,
    private readonly onState: (s: SyncState) => void,
    private readonly onSaved: () => void,
  ) {}

  /** Opens the document: the server's record with the outbox's unsaved
   * actions replayed on it. Answers the meta to show; once the document
   * shows it, start() saves what waits. */
  async open(): Promise<Meta> {
    const [record, kept] = await Promise.all([this.server.getDoc(), this.outbox.load()]);
    for (const [k, v] of kept.tiles) this.tiles.set(k, v);
    const f = this.doc.fallback;
    const base = readMeta(record?.meta, f, f.layerName);
    this.rev = record?.rev ?? null;
    this.extra = record?.extra ?? null;
    const { meta, actions } = await replay(base, kept.actions, this.doc.merge);
    this.actions = actions;
    this.fresh = !record;
    return meta;
  }

  /** Saves what waits since open(): the replayed actions, or the record of
   * a document the server had none of. */
  start(): void {
    this.started = true;
    if (this.actions.length > 0 || this.fresh) this.schedule(0);
    else this.onState("saved");
  }

  /** A local action, already applied to the document, with its new tiles. */
  record(action: Action, tiles: ReadonlyMap<string, Uint8Array> = new Map()): void {
    for (const [k, v] of tiles) this.tiles.set(k, v);
    this.actions.push(action);
    void this.outbox.putTiles(tiles).then(() => this.outbox.putActions(this.actions));
    this.schedule(Math.max(0, this.lastRun + SAVE_EVERY_MS - Date.now()));
  }

  /** Another device saved revision `rev`. */
  remoteSaved(rev: number): void {
    if (rev === this.rev) return;
    this.remote = true;
    this.schedule(0);
  }

  /** Saves now whatever waits (after a reconnect, for one). */
  flush(): void {
    if (this.actions.length > 0 || this.remote) this.schedule(0);
  }

  /** Resolves once nothing waits to be saved. */
  saved(): Promise<void> {
    if (this.actions.length === 0 && !this.running && !this.remote) return Promise.resolve();
    return new Promise((r) => this.settled.push(r));
  }

  private schedule(ms: number): void {
    if (!this.started) return;
    this.onState(this.failures > 0 ? "offline" : "pending");
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.run();
    }, ms);
  }

  private async run(): Promise<void> {
    if (this.running) return;
    this.running = true;
    this.lastRun = Date.now();
    this.onState("saving");
    try {
      for (let round = 0; round < MAX_ROUNDS && (this.remote || this.actions.length > 0 || this.rev === null); round++) {
        if (this.remote) {
          this.remote = false;
          const record = await this.server.getDoc();
          if (record && record.rev !== this.rev) await this.rebase(record);
          continue;
        }
        if (await this.saveOnce()) break;
      }
      this.failures = 0;
    } catch {
      // The server is away or refused: the outbox keeps everything, and the
      // save is tried again with back-off.
      this.failures++;
      this.running = false;
      this.schedule(RETRY_MS[Math.min(this.failures, RETRY_MS.length) - 1] ?? 8000);
      return;
    }
    this.running = false;
    if (this.remote || this.actions.length > 0) {
      this.schedule(SAVE_EVERY_MS);
      return;
    }
    this.onState("saved");
    for (const r of this.settled.splice(0)) r();
  }

  // One try of the road; true once the server holds the actions it sent.
  private async saveOnce(): Promise<boolean> {
    const sent = this.actions.length;
    const meta = structuredClone(this.doc.meta());
    const held = [...keysOf(meta)].filter((k) => this.tiles.has(k));
    if (held.length > 0) await this.upload(await this.server.missing(held));
    // Revision 0 for a document the page found no record of: accepted while
    // there is none, stale once another device has made one.
    const answer = await this.server.putDoc(meta, this.extra, this.rev ?? 0);
    if (answer.kind === "ok") {
      this.rev = answer.rev;
      this.actions.splice(0, sent);
      await this.settle();
      this.onSaved();
      return true;
    }
    if (answer.kind === "stale") await this.rebase(answer.record);
    else await this.upload(answer.keys);
    return false;
  }

  // Uploads `keys`: from the unsaved tiles, else made again from the
  // decoded pixels. A tile neither holds (the server collected it and no
  // page has it) is taken out of the document, so that the save can go on.
  private async upload(keys: readonly string[]): Promise<void> {
    const lost = new Set<string>();
    const queue = [...keys];
    // A few uploads at a time.
    const lane = async () => {
      for (let k = queue.shift(); k !== undefined; k = queue.shift()) {
        const gz = this.tiles.get(k) ?? (await this.doc.bytesOf(k));
        if (gz) await this.server.putTile(k, gz);
        else lost.add(k);
      }
    };
    await Promise.all(Array.from({ length: Math.min(UPLOADS, queue.length) }, lane));
    if (lost.size > 0) this.doc.take(without(this.doc.meta(), lost));
  }

  // Keeps only the tiles unsaved actions still name.
  private async settle(): Promise<void> {
    const keep = new Set<string>();
    for (const a of this.actions) if (a.kind === "do") addStepKeys(a.step, keep);
    const gone = [...this.tiles.keys()].filter((k) => !keep.has(k));
    for (const k of gone) this.tiles.delete(k);
    await this.outbox.putActions(this.actions);
    await this.outbox.dropTiles(gone);
  }

  // The server's record with the unsaved actions replayed on it becomes
  // the document. It is taken only while no stroke is under way, and with
  // every action made so far: a stroke painted meanwhile is replayed too.
  private async rebase(record: DocRecord): Promise<void> {
    const f = this.doc.fallback;
    const base = readMeta(record.meta, f, f.layerName);
    for (;;) {
      await this.doc.idle();
      const taken = this.actions.length;
      const result = await replay(base, this.actions, this.doc.merge);
      await this.doc.prepare(result.meta);
      if (taken !== this.actions.length || !this.doc.isIdle()) continue;
      this.rev = record.rev;
      this.extra = record.extra;
      this.actions = result.actions;
      this.doc.take(result.meta);
      await this.outbox.putActions(this.actions);
      return;
    }
  }
}

// The save road and the other devices' changes, for one document.
// Each local action is kept (with the tiles it made) in the outbox until
// the server confirms a record that holds it. A save asks which of those
// tiles the server lacks, uploads them, then sends the record with the
// revision it started from; a stale answer replays the unsaved actions on
// the server's record, a missing-tiles answer uploads them, and both try
// again. Saves go at most about once a second: a stroke after a quiet
// second is sent at once, those that follow wait for the second to end.
// A failure is met by its kind (faults.ts): the server away is waited out
// and tried again; a refusal, or a fault of the page, stops the saves until
// the page is loaded again, and the outbox keeps everything meanwhile.
import { Refused } from "../api/client";
import { backoff, faultKind } from "./faults";
import { readRecord, without, type DocRecord, type PutAnswer } from "./docRecord";
import { addStepKeys, keysOf, type Meta } from "./format";
import { replay, type Action, type TileMerge } from "./merge";

/** The server, as the save road uses it. Its calls throw Unreachable when
 * the server is away and Refused when it refuses. */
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

/** Where the saves stand; "refused" and "fault" stop them (the server
 * refused one; the page failed), and the outbox keeps the work. */
export type SyncState = "saved" | "pending" | "saving" | "offline" | "refused" | "fault";

/** What the save road tells its page. */
export interface SyncHooks {
  state(s: SyncState): void;
  /** The server holds a new revision of this page's work. */
  saved(): void;
  /** A fault of the page itself, for the page's report. */
  fault(e: unknown): void;
}

const SAVE_EVERY_MS = 1000;
// Tile uploads under way at once.
const UPLOADS = 4;
// The most rounds of one save (stale answers and uploads) before waiting.
const MAX_ROUNDS = 8;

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
  private settled: { resolve: () => void; reject: (e: unknown) => void }[] = [];
  // The outbox's writes, one after the other.
  private writes: Promise<void> = Promise.resolve();
  // What stopped the saves (a refusal, the page's fault), or null.
  private stopped: Error | null = null;

  constructor(
    private readonly server: Transport,
    private readonly outbox: Outbox,
    private readonly doc: SyncedDoc,
    private readonly hooks: SyncHooks,
  ) {}

  /** Opens the document: the server's record with the outbox's unsaved
   * actions replayed on it. Answers the meta to show; once the document
   * shows it, start() saves what waits. */
  async open(): Promise<Meta> {
    const [record, kept] = await Promise.all([this.server.getDoc(), this.outbox.load()]);
    for (const [k, v] of kept.tiles) this.tiles.set(k, v);
    const base = readRecord(record?.meta, this.doc.fallback);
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
    else this.hooks.state("saved");
  }

  /** A local action, already applied to the document, with its new tiles. */
  record(action: Action, tiles: ReadonlyMap<string, Uint8Array> = new Map()): void {
    for (const [k, v] of tiles) this.tiles.set(k, v);
    this.actions.push(action);
    this.keep(() => this.outbox.putTiles(tiles).then(() => this.outbox.putActions(this.actions)));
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

  /** The refusal that stopped the saves, or null. */
  get refusal(): Refused | null {
    return this.stopped instanceof Refused ? this.stopped : null;
  }

  /** Resolves once nothing waits to be saved; rejects with what stopped
   * the saves (a refusal, the page's fault) while something does. */
  saved(): Promise<void> {
    if (this.actions.length === 0 && !this.running && !this.remote) return Promise.resolve();
    if (this.stopped) return Promise.reject(this.stopped);
    return new Promise((resolve, reject) => this.settled.push({ resolve, reject }));
  }

  /** Resolves once the outbox holds every action recorded so far. */
  kept(): Promise<void> {
    return this.writes;
  }

  // An outbox write after those before it; its failure is the page's fault.
  private keep(write: () => Promise<void>): void {
    this.writes = this.writes.then(write).catch((e: unknown) => this.hooks.fault(e));
  }

  private schedule(ms: number): void {
    if (!this.started || this.stopped) return;
    this.hooks.state(this.failures > 0 ? "offline" : "pending");
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.run().catch((e: unknown) => this.hooks.fault(e));
    }, ms);
  }

  private async run(): Promise<void> {
    if (this.running) return;
    this.running = true;
    this.lastRun = Date.now();
    this.hooks.state("saving");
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
    } catch (e) {
      this.running = false;
      this.failed(e);
      return;
    }
    this.running = false;
    if (this.remote || this.actions.length > 0) {
      this.schedule(SAVE_EVERY_MS);
      return;
    }
    this.hooks.state("saved");
    for (const w of this.settled.splice(0)) w.resolve();
  }

  // The outbox keeps everything whatever went wrong. The server away: the
  // save is tried again, waiting longer each time. A refusal or the page's
  // fault: trying the same again would fail the same, so the saves stop.
  private failed(e: unknown): void {
    const kind = faultKind(e);
    if (kind === "offline") {
      this.failures++;
      this.schedule(backoff(this.failures));
      return;
    }
    const stopped = e instanceof Error ? e : new Error(String(e));
    this.stopped = stopped;
    for (const w of this.settled.splice(0)) w.reject(stopped);
    this.hooks.state(kind === "refused" ? "refused" : "fault");
    if (kind === "page") this.hooks.fault(e);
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
      this.hooks.saved();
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
    const actions = [...this.actions];
    this.keep(() => this.outbox.putActions(actions).then(() => this.outbox.dropTiles(gone)));
    await this.writes;
  }

  // The server's record with the unsaved actions replayed on it becomes
  // the document. It is taken only while no stroke is under way, and with
  // every action made so far: a stroke painted meanwhile is replayed too.
  private async rebase(record: DocRecord): Promise<void> {
    const base = readRecord(record.meta, this.doc.fallback);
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
      const actions = [...this.actions];
      this.keep(() => this.outbox.putActions(actions));
      await this.writes;
      return;
    }
  }
}

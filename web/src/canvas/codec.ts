// The page's side of the tile codec: a few workers, each request answered
// by the worker that took it. The workers start together when a canvas
// opens (start()), while the server that serves their script is there: a
// worker started later, with the server away, would never load. A worker
// that stops fails what it held with CodecStopped, and the next request
// starts one in its place.
import { CodecStopped } from "./faults";
import type { CodecReply, CodecRequest, Encoded } from "./codecTypes";

type Pending = { resolve: (r: CodecReply) => void; reject: (e: Error) => void; worker: Worker };
type Body = CodecRequest extends infer R ? (R extends CodecRequest ? Omit<R, "id"> : never) : never;

const WORKERS = Math.max(2, Math.min(8, (typeof navigator === "undefined" ? 2 : navigator.hardwareConcurrency || 2) - 1));
const workers: Worker[] = [];
const pending = new Map<number, Pending>();
let next = 1;

// Fails every request a worker holds, and lets a new one take its place.
function lost(w: Worker, why: string): void {
  for (const [id, p] of pending)
    if (p.worker === w) {
      pending.delete(id);
      p.reject(new CodecStopped(why));
    }
  const i = workers.indexOf(w);
  if (i >= 0) workers.splice(i, 1);
  w.terminate();
}

/** Starts the workers (the ones missing). */
export function start(): void {
  while (workers.length < WORKERS) {
    const w = new Worker(new URL("./codec.worker.ts", import.meta.url), { type: "module" });
    w.onmessage = (e: MessageEvent<CodecReply>) => {
      const p = pending.get(e.data.id);
      pending.delete(e.data.id);
      if (!p) return;
      if (e.data.ok) p.resolve(e.data);
      else p.reject(new Error(e.data.error));
    };
    w.onerror = () => lost(w, "the tile codec stopped");
    w.onmessageerror = () => lost(w, "the tile codec could not read a message");
    workers.push(w);
  }
}

function ask(body: Body, transfer: Transferable[] = []): Promise<CodecReply> {
  start();
  const id = next++;
  const w = workers[id % workers.length] as Worker;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject, worker: w });
    w.postMessage({ ...body, id }, transfer);
  });
}

/** Names and compresses a tile's RGBA (the buffer is handed over). */
export type EncodedTile = Encoded;

export async function encode(doc: string, px: Uint8ClampedArray): Promise<Encoded> {
  const r = await ask({ op: "encode", doc, px: px.buffer as ArrayBuffer }, [px.buffer as ArrayBuffer]);
  if (!("encoded" in r)) throw new Error("codec");
  return r.encoded;
}

/** A tile's bitmap from its stored bytes. */
export async function decode(gz: Uint8Array): Promise<ImageBitmap> {
  const copy = gz.slice();
  const r = await ask({ op: "decode", gz: copy.buffer }, [copy.buffer]);
  if (!("bitmap" in r)) throw new Error("codec");
  return r.bitmap;
}

/** The merged tile of three RGBA tiles (null: blank), named and compressed. */
export async function merge(doc: string, base: Uint8Array | null, ours: Uint8Array | null, theirs: Uint8Array | null): Promise<Encoded> {
  const r = await ask({ op: "merge", doc, base, ours, theirs });
  if (!("encoded" in r)) throw new Error("codec");
  return r.encoded;
}

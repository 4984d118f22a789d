// The tile codec off the drawing thread: naming, gzip and gunzip of tiles,
// and the three-way merge of one tile.
import { TILE } from "./format";
import { gunzip, gzip } from "./gzip";
import { isBlank, merge3, tileKey } from "./tiles";
import type { CodecReply, CodecRequest, Encoded } from "./codecTypes";

async function encode(doc: string, px: Uint8Array): Promise<Encoded> {
  if (isBlank(px)) return { key: "", gz: null };
  return { key: tileKey(doc, px), gz: await gzip(px) };
}

async function pixels(gz: Uint8Array): Promise<Uint8Array> {
  const px = await gunzip(gz);
  if (px.length !== TILE * TILE * 4) throw new Error("a tile is not 256 × 256 RGBA");
  return px;
}

// The bytes of `px` as a buffer of their own, to hand over without a copy
// when they fill theirs.
function ownBuffer(px: Uint8Array): ArrayBuffer {
  return px.byteOffset === 0 && px.byteLength === px.buffer.byteLength && px.buffer instanceof ArrayBuffer ? px.buffer : px.slice().buffer;
}

async function handle(r: CodecRequest): Promise<CodecReply> {
  switch (r.op) {
    case "encode":
      return { id: r.id, ok: true, encoded: await encode(r.doc, new Uint8Array(r.px)) };
    case "decode": {
      const px = await pixels(new Uint8Array(r.gz));
      return { id: r.id, ok: true, px: ownBuffer(px) };
    }
    case "merge": {
      return { id: r.id, ok: true, encoded: await encode(r.doc, merge3(r.base, r.ours, r.theirs)) };
    }
  }
}

const scope = self as unknown as { postMessage(m: CodecReply, transfer?: Transferable[]): void; onmessage: ((e: MessageEvent<CodecRequest>) => void) | null };
scope.onmessage = (e) => {
  handle(e.data).then(
    (reply) => {
      const transfer: Transferable[] = [];
      if ("px" in reply) transfer.push(reply.px);
      if ("encoded" in reply && reply.encoded.gz) transfer.push(reply.encoded.gz.buffer as ArrayBuffer);
      scope.postMessage(reply, transfer);
    },
    (err: unknown) => scope.postMessage({ id: e.data.id, ok: false, error: String(err) }),
  );
};

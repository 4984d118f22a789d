// The tile codec off the drawing thread: naming, gzip and gunzip of tiles
// (a gunzipped tile made into the bitmap the page draws, so that the page
// neither copies its pixels nor makes a canvas for it), and the three-way
// merge of one tile.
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

async function handle(r: CodecRequest): Promise<CodecReply> {
  switch (r.op) {
    case "encode":
      return { id: r.id, ok: true, encoded: await encode(r.doc, new Uint8Array(r.px)) };
    case "decode": {
      const px = await pixels(new Uint8Array(r.gz));
      const image = new ImageData(new Uint8ClampedArray(px.buffer as ArrayBuffer, px.byteOffset, px.byteLength), TILE, TILE);
      return { id: r.id, ok: true, bitmap: await createImageBitmap(image) };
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
      if ("bitmap" in reply) transfer.push(reply.bitmap);
      if ("encoded" in reply && reply.encoded.gz) transfer.push(reply.encoded.gz.buffer as ArrayBuffer);
      scope.postMessage(reply, transfer);
    },
    (err: unknown) => scope.postMessage({ id: e.data.id, ok: false, error: String(err) }),
  );
};

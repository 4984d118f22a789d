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

function pixels(gz: Uint8Array): Uint8Array {
  const px = gunzip(gz);
  if (px.length !== TILE * TILE * 4) throw new Error("a tile is not 256 × 256 RGBA");
  return px;
}

// The worker's one surface a tile is put on and taken off as a bitmap (it
// is left blank for the next). Put as a canvas puts it, the bitmap holds
// the very pixels a canvas of the page painted with these bytes would, so
// that a tile shows the same from its bytes as on the device that painted
// it (a bitmap made straight from the ImageData rounds some colours of
// half-transparent pixels otherwise).
let surface: OffscreenCanvasRenderingContext2D | null = null;

function bitmapOf(image: ImageData): ImageBitmap {
  surface ??= new OffscreenCanvas(TILE, TILE).getContext("2d", { willReadFrequently: true });
  if (!surface) throw new Error("no 2D canvas in the tile codec");
  surface.putImageData(image, 0, 0);
  return surface.canvas.transferToImageBitmap();
}

async function handle(r: CodecRequest): Promise<CodecReply> {
  switch (r.op) {
    case "encode":
      return { id: r.id, ok: true, encoded: await encode(r.doc, new Uint8Array(r.px)) };
    case "decode": {
      const px = pixels(new Uint8Array(r.gz));
      return { id: r.id, ok: true, bitmap: bitmapOf(new ImageData(new Uint8ClampedArray(px.buffer as ArrayBuffer, px.byteOffset, px.byteLength), TILE, TILE)) };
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

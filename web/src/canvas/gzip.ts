// gzip for tiles: the browser's CompressionStream where it has one, else
// the small pinned fflate, loaded only then. Gunzip is always fflate's: on
// a tile of 256 KB it takes half the time of a DecompressionStream, whose
// stream machinery costs more than the inflating (a canvas opens by
// gunzipping hundreds of them). It is part of the codec worker's own
// script, so that a tile is decoded with the server away too.
import { gunzipSync } from "fflate";

async function viaStream(bytes: Uint8Array, stream: CompressionStream): Promise<Uint8Array> {
  const out = new Response(new Blob([bytes.slice()]).stream().pipeThrough(stream));
  return new Uint8Array(await out.arrayBuffer());
}

export async function gzip(bytes: Uint8Array): Promise<Uint8Array> {
  if (typeof CompressionStream === "function") return viaStream(bytes, new CompressionStream("gzip"));
  const { gzipSync } = await import("fflate");
  return gzipSync(bytes, { level: 6 });
}

export function gunzip(bytes: Uint8Array): Uint8Array {
  return gunzipSync(bytes);
}

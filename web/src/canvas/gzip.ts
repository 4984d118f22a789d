// gzip for tiles: the browser's CompressionStream where it has one, else
// the small pinned fflate, loaded only then.

async function viaStream(bytes: Uint8Array, stream: CompressionStream | DecompressionStream): Promise<Uint8Array> {
  const out = new Response(new Blob([bytes.slice()]).stream().pipeThrough(stream));
  return new Uint8Array(await out.arrayBuffer());
}

export async function gzip(bytes: Uint8Array): Promise<Uint8Array> {
  if (typeof CompressionStream === "function") return viaStream(bytes, new CompressionStream("gzip"));
  const { gzipSync } = await import("fflate");
  return gzipSync(bytes, { level: 6 });
}

export async function gunzip(bytes: Uint8Array): Promise<Uint8Array> {
  if (typeof DecompressionStream === "function") return viaStream(bytes, new DecompressionStream("gzip"));
  const { gunzipSync } = await import("fflate");
  return gunzipSync(bytes);
}

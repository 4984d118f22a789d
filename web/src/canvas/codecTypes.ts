// The messages between the page and the tile codec's workers.

/** A tile named and compressed; a blank tile has the empty key and no data. */
export interface Encoded {
  key: string;
  gz: Uint8Array | null;
}

/** Requests; "merge" takes its three tiles as RGBA, null for a blank one. */
export type CodecRequest =
  | { id: number; op: "encode"; doc: string; px: ArrayBuffer }
  | { id: number; op: "decode"; gz: ArrayBuffer }
  | { id: number; op: "merge"; doc: string; base: Uint8Array | null; ours: Uint8Array | null; theirs: Uint8Array | null };

/** A decoded tile comes back as a bitmap, handed over to the page. */
export type CodecReply = { id: number; ok: true; encoded: Encoded } | { id: number; ok: true; bitmap: ImageBitmap } | { id: number; ok: false; error: string };

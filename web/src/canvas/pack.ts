// The server's tiles pack: entries of (key length u16 LE, key UTF-8, data
// length u32 LE, data), concatenated, with nothing around them.

export interface PackEntry {
  key: string;
  data: Uint8Array;
}

/** Thrown when a pack ends inside an entry. */
export class BadPack extends Error {
  constructor(at: number) {
    super(`tiles pack cut short at byte ${at}`);
    this.name = "BadPack";
  }
}

/** The entries of a pack, in order; a key asked twice comes twice. */
export function readPack(buffer: ArrayBuffer): PackEntry[] {
  const bytes = new Uint8Array(buffer);
  const view = new DataView(buffer);
  const text = new TextDecoder();
  const out: PackEntry[] = [];
  let at = 0;
  while (at < bytes.length) {
    if (at + 2 > bytes.length) throw new BadPack(at);
    const k = view.getUint16(at, true);
    if (at + 2 + k + 4 > bytes.length) throw new BadPack(at);
    const key = text.decode(bytes.subarray(at + 2, at + 2 + k));
    const d = view.getUint32(at + 2 + k, true);
    const start = at + 6 + k;
    if (start + d > bytes.length) throw new BadPack(at);
    out.push({ key, data: bytes.slice(start, start + d) });
    at = start + d;
  }
  return out;
}

/** Splits `keys` into packs of at most `size` (the server packs 512). */
export function packsOf<T>(keys: readonly T[], size = 512): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < keys.length; i += size) out.push(keys.slice(i, i + size));
  return out;
}

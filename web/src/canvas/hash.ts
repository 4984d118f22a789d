// A 128-bit content hash for tile keys, in plain arithmetic: a tablet that
// opens the page over plain http has no crypto.subtle. Four 32-bit lanes of
// multiply-rotate mixing over the bytes read as little-endian words, then a
// final avalanche; not for secrets, only to name content.

function rotl(x: number, r: number): number {
  return (x << r) | (x >>> (32 - r));
}

function fmix(h: number): number {
  h ^= h >>> 16;
  h = Math.imul(h, 0x85ebca6b);
  h ^= h >>> 13;
  h = Math.imul(h, 0xc2b2ae35);
  return (h ^ (h >>> 16)) >>> 0;
}

/** 32 lower-case hexadecimal digits naming `bytes`. */
export function hash128(bytes: Uint8Array): string {
  const n = bytes.length;
  const words = n >>> 2;
  const view = new DataView(bytes.buffer, bytes.byteOffset, n);
  let a = 0x9e3779b9 ^ n;
  let b = 0x85ebca6b;
  let c = 0xc2b2ae35;
  let d = 0x27d4eb2f;
  let i = 0;
  for (; i + 4 <= words; i += 4) {
    a = Math.imul(rotl(a ^ Math.imul(view.getUint32(i * 4, true), 0xcc9e2d51), 15), 0x1b873593) + 0x52dce729;
    b = Math.imul(rotl(b ^ Math.imul(view.getUint32(i * 4 + 4, true), 0x1b873593), 16), 0xcc9e2d51) + 0x38495ab5;
    c = Math.imul(rotl(c ^ Math.imul(view.getUint32(i * 4 + 8, true), 0xcc9e2d51), 17), 0x1b873593) + 0x96cd1c35;
    d = Math.imul(rotl(d ^ Math.imul(view.getUint32(i * 4 + 12, true), 0x1b873593), 18), 0xcc9e2d51) + 0x32ac3b17;
  }
  // The tail: remaining words, then remaining bytes, into lane a.
  for (; i < words; i++) a = Math.imul(rotl(a ^ Math.imul(view.getUint32(i * 4, true), 0xcc9e2d51), 13), 5) + 0xe6546b64;
  for (let j = words * 4; j < n; j++) a = Math.imul(rotl(a ^ (bytes[j] ?? 0), 11), 0x1b873593);
  a = fmix(a + b + c + d);
  b = fmix(b ^ a);
  c = fmix(c + a);
  d = fmix(d ^ b);
  return [a, b, c, d].map((x) => (x >>> 0).toString(16).padStart(8, "0")).join("");
}

// The short naming hash of the studio's 3D works: FNV-1a over the text's
// Unicode code points (whole code points, not UTF-8 bytes or UTF-16
// units), written in base 36. The server names a work's picture and
// texture documents with the same function, so both sides must agree.

/** FNV-1a of `text`'s code points, 32 bits, in base 36 (1 to 7 digits). */
export function fnv1a36(text: string): string {
  let h = 2166136261;
  for (const ch of text) h = Math.imul(h ^ (ch.codePointAt(0) ?? 0), 16777619) >>> 0;
  return h.toString(36);
}

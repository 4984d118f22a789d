// A line drawing of the shot from its normal and depth passes: white where
// the surface's direction or its distance jumps between neighbouring
// pixels (the body's outline and its creases), black elsewhere, as the
// line-art controls take it.

/** How far two neighbours' normals (summed over R, G, B) or depths (×4)
 * differ before a line is drawn between them. */
const JUMP = 48;

/** The RGBA line drawing of a w × h shot from its RGBA normal and depth passes. */
export function lineDrawing(normal: ArrayLike<number>, depth: ArrayLike<number>, w: number, h: number): Uint8ClampedArray<ArrayBuffer> {
  const out = new Uint8ClampedArray(w * h * 4);
  const jump = (a: number, b: number) =>
    Math.abs((normal[a] ?? 0) - (normal[b] ?? 0)) +
      Math.abs((normal[a + 1] ?? 0) - (normal[b + 1] ?? 0)) +
      Math.abs((normal[a + 2] ?? 0) - (normal[b + 2] ?? 0)) >
      JUMP || Math.abs((depth[a] ?? 0) - (depth[b] ?? 0)) * 4 > JUMP;
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 4;
      const line = (x + 1 < w && jump(i, i + 4)) || (y + 1 < h && jump(i, i + w * 4));
      const v = line ? 255 : 0;
      out[i] = out[i + 1] = out[i + 2] = v;
      out[i + 3] = 255;
    }
  return out;
}

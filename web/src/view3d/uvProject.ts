// Painting on the model: a dab placed on the view is carried to the
// texture through the surface under it. The mesh's vertices, already
// projected to the view (x, y in pixels, z the depth, smaller nearer),
// give the nearest triangle under the dab; its barycentric weights give
// the point's UV; the triangle's size on screen against its size in the
// texture gives the dab's radius in texels. Pure: the caller projects.

export type Vec2 = readonly [number, number];

/** A mesh as the view sees it: projected positions (x, y, z per vertex),
 * its UVs (u, v per vertex) and its triangles (three vertex indices each,
 * or consecutive vertices when null). */
export interface ScreenMesh {
  screen: ArrayLike<number>;
  uv: ArrayLike<number>;
  index: ArrayLike<number> | null;
}

export interface Hit {
  triangle: number;
  /** The weights of the triangle's three vertices at the point. */
  weights: [number, number, number];
  depth: number;
}

/** A dab on the texture: its centre and radius in texels. */
export interface TexelDab {
  x: number;
  y: number;
  radius: number;
}

function vertex(mesh: ScreenMesh, triangle: number, corner: number): number {
  const i = triangle * 3 + corner;
  return mesh.index ? (mesh.index[i] ?? 0) : i;
}

/** The barycentric weights of `p` in the triangle a, b, c, or null when
 * it lies outside or the triangle has no area on screen. */
export function barycentric(p: Vec2, a: Vec2, b: Vec2, c: Vec2): [number, number, number] | null {
  const d = (b[1] - c[1]) * (a[0] - c[0]) + (c[0] - b[0]) * (a[1] - c[1]);
  if (Math.abs(d) < 1e-12) return null;
  const wa = ((b[1] - c[1]) * (p[0] - c[0]) + (c[0] - b[0]) * (p[1] - c[1])) / d;
  const wb = ((c[1] - a[1]) * (p[0] - c[0]) + (a[0] - c[0]) * (p[1] - c[1])) / d;
  const wc = 1 - wa - wb;
  const eps = -1e-9;
  return wa >= eps && wb >= eps && wc >= eps ? [wa, wb, wc] : null;
}

function corner2(a: ArrayLike<number>, v: number, stride: number): Vec2 {
  return [a[v * stride] ?? 0, a[v * stride + 1] ?? 0];
}

/** The nearest triangle of `mesh` under the view's point `p`, or null. */
export function pick(mesh: ScreenMesh, p: Vec2): Hit | null {
  const count = Math.floor((mesh.index ? mesh.index.length : mesh.screen.length / 3) / 3);
  let best: Hit | null = null;
  for (let t = 0; t < count; t++) {
    const v = [vertex(mesh, t, 0), vertex(mesh, t, 1), vertex(mesh, t, 2)] as const;
    const w = barycentric(p, corner2(mesh.screen, v[0], 3), corner2(mesh.screen, v[1], 3), corner2(mesh.screen, v[2], 3));
    if (!w) continue;
    const depth = w[0] * (mesh.screen[v[0] * 3 + 2] ?? 0) + w[1] * (mesh.screen[v[1] * 3 + 2] ?? 0) + w[2] * (mesh.screen[v[2] * 3 + 2] ?? 0);
    if (!best || depth < best.depth) best = { triangle: t, weights: w, depth };
  }
  return best;
}

const fract = (x: number) => x - Math.floor(x);
const area = (a: Vec2, b: Vec2, c: Vec2) => Math.abs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2;

/** The dab of screen radius `radius` at `hit`, on a width × height
 * texture. UVs repeat, as a model's texture does by default, and their
 * origin is the picture's top left corner. */
export function texelDab(mesh: ScreenMesh, hit: Hit, radius: number, width: number, height: number): TexelDab {
  const v = [vertex(mesh, hit.triangle, 0), vertex(mesh, hit.triangle, 1), vertex(mesh, hit.triangle, 2)] as const;
  const texel = (i: number): Vec2 => [(mesh.uv[i * 2] ?? 0) * width, (mesh.uv[i * 2 + 1] ?? 0) * height];
  const [a, b, c] = [texel(v[0]), texel(v[1]), texel(v[2])];
  const [wa, wb, wc] = hit.weights;
  const u = wa * a[0] + wb * b[0] + wc * c[0];
  const w = wa * a[1] + wb * b[1] + wc * c[1];
  const onScreen = area(corner2(mesh.screen, v[0], 3), corner2(mesh.screen, v[1], 3), corner2(mesh.screen, v[2], 3));
  const scale = onScreen > 0 ? Math.sqrt(area(a, b, c) / onScreen) : 0;
  return { x: fract(u / width) * width, y: fract(w / height) * height, radius: radius * scale };
}

/** A stroke's dabs on the view carried to the texture; dabs that miss the model are dropped. */
export function projectStroke(mesh: ScreenMesh, dabs: readonly Vec2[], radius: number, width: number, height: number): TexelDab[] {
  const out: TexelDab[] = [];
  for (const p of dabs) {
    const hit = pick(mesh, p);
    if (hit) out.push(texelDab(mesh, hit, radius, width, height));
  }
  return out;
}

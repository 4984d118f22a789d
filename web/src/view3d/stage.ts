// The 3D view's stage: the renderer on the page's canvas, soft lights, and
// a floor that takes the body's shadow, so that a pose reads. It draws on
// demand (a change asks for the next frame), never in an idle loop, since a
// tablet or a software renderer pays for every frame.
import {
  Color,
  DirectionalLight,
  HemisphereLight,
  LinearSRGBColorSpace,
  Mesh,
  MeshDepthMaterial,
  MeshNormalMaterial,
  MeshStandardMaterial,
  PCFShadowMap,
  PerspectiveCamera,
  CircleGeometry,
  Scene,
  Sphere,
  SRGBColorSpace,
  Vector2,
  Vector3,
  WebGLRenderer,
  WebGLRenderTarget,
  type Box3,
  type Material,
} from "three";

// Where the light comes from, seen from what it lights.
const SUN = new Vector3(1.5, 4, 2.5);

/** The camera of a w × h shot through the view's `camera`. The frame over
 * the view is the largest of its shape that fits in the view: a frame
 * wider than the view narrows the shot's vertical angle. */
export function shotCamera(camera: PerspectiveCamera, w: number, h: number): PerspectiveCamera {
  const cam = camera.clone();
  const aspect = w / h;
  if (aspect > camera.aspect) cam.fov = (2 * Math.atan(Math.tan((camera.fov * Math.PI) / 360) * (camera.aspect / aspect)) * 180) / Math.PI;
  cam.aspect = aspect;
  cam.updateProjectionMatrix();
  cam.updateMatrixWorld();
  return cam;
}

/** What a shot shows: the scene as lit, its depth (lighter where nearer,
 * black beyond the body), or its surfaces' directions seen from the camera. */
export type Pass = "colour" | "depth" | "normal";

// A map's values are written as they are (no sRGB curve): its ground is
// the value of nothing there, far for the depth, facing the camera for the
// normals.
const PASSES: Record<Exclude<Pass, "colour">, { material: () => Material; ground: [number, number, number] }> = {
  depth: { material: () => new MeshDepthMaterial(), ground: [0, 0, 0] },
  normal: { material: () => new MeshNormalMaterial(), ground: [0.5, 0.5, 1] },
};

export class Stage {
  readonly scene = new Scene();
  readonly renderer: WebGLRenderer;
  private readonly sun = new DirectionalLight(0xffffff, 2.2);
  private readonly floor: Mesh;
  private frame = 0;
  private readonly draws: (() => void)[] = [];

  constructor(readonly canvas: HTMLCanvasElement) {
    this.renderer = new WebGLRenderer({ canvas, antialias: true, alpha: false });
    this.renderer.setPixelRatio(Math.min(devicePixelRatio, 2));
    this.renderer.outputColorSpace = SRGBColorSpace;
    this.renderer.shadowMap.enabled = true;
    this.renderer.shadowMap.type = PCFShadowMap;
    // The shadow is drawn again only when what casts it changed, not when
    // the camera moves: an orbit costs one pass instead of two.
    this.renderer.shadowMap.autoUpdate = false;
    this.scene.background = new Color(0xe9e7e3);
    this.scene.add(new HemisphereLight(0xffffff, 0x8a857c, 1.6));
    this.sun.position.copy(SUN);
    this.sun.castShadow = true;
    this.sun.shadow.mapSize.set(1024, 1024);
    this.sun.shadow.radius = 4;
    this.sun.shadow.bias = -0.0005;
    this.scene.add(this.sun, this.sun.target);
    this.floor = new Mesh(new CircleGeometry(3, 48), new MeshStandardMaterial({ color: 0xd6d2cb, roughness: 1 }));
    this.floor.rotation.x = -Math.PI / 2;
    this.floor.receiveShadow = true;
    this.scene.add(this.floor);
  }

  /** Calls `fn` before each frame it draws (the camera's and the gizmo's updates). */
  beforeDraw(fn: () => void): void {
    this.draws.push(fn);
  }

  /** The shadow's box follows what stands on the floor. */
  fitShadow(box: Box3): void {
    const size = Math.max(box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z, 1);
    const cam = this.sun.shadow.camera;
    cam.left = cam.bottom = -size;
    cam.right = cam.top = size;
    cam.far = 20;
    cam.updateProjectionMatrix();
    this.sun.target.position.copy(box.getCenter(this.sun.target.position));
    this.sun.position.copy(this.sun.target.position).add(SUN);
    this.renderer.shadowMap.needsUpdate = true;
  }

  /** Asks for one frame drawn with `camera`; `moved` when the scene itself
   * changed (the shadow is drawn again). */
  draw(camera: PerspectiveCamera, moved: boolean): void {
    if (moved) this.renderer.shadowMap.needsUpdate = true;
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.resize(camera);
      for (const fn of this.draws) fn();
      this.renderer.render(this.scene, camera);
    });
  }

  private resize(camera: PerspectiveCamera): void {
    const w = this.canvas.clientWidth;
    const h = this.canvas.clientHeight;
    const size = this.renderer.getSize(new Vector2());
    if (w > 0 && h > 0 && (size.x !== w || size.y !== h)) {
      this.renderer.setSize(w, h, false);
      camera.aspect = w / h;
      camera.updateProjectionMatrix();
    }
  }

  /** The scene as seen by `camera` at w × h, as a PNG; `hide` is left out
   * of the picture (the gizmo). A pass other than the colour one leaves
   * out the floor too, and the depth pass spreads its shades over `body`,
   * the box of what it shows. A `ground` given to the colour pass stands
   * for the floor and the room: a colour, or null for none (transparent). */
  async shot(
    camera: PerspectiveCamera,
    w: number,
    h: number,
    hide: { visible: boolean }[],
    pass: Pass = "colour",
    body?: Box3,
    ground?: Color | null,
  ): Promise<Blob> {
    const map = pass === "colour" ? null : PASSES[pass];
    const target = new WebGLRenderTarget(w, h, { colorSpace: map ? LinearSRGBColorSpace : SRGBColorSpace, samples: 4 });
    const cam = shotCamera(camera, w, h);
    if (map) hide = [...hide, this.floor];
    if (pass === "depth" && body && !body.isEmpty()) {
      const sphere = body.getBoundingSphere(new Sphere());
      const d = cam.position.distanceTo(sphere.center);
      cam.near = Math.max(0.01, d - sphere.radius);
      cam.far = d + sphere.radius;
      cam.updateProjectionMatrix();
    }
    const material = map?.material() ?? null;
    const background = this.scene.background;
    if (map) {
      this.scene.overrideMaterial = material;
      this.scene.background = new Color().setRGB(...map.ground, LinearSRGBColorSpace);
    }
    const clearAlpha = this.renderer.getClearAlpha();
    if (!map && ground !== undefined) {
      hide = [...hide, this.floor];
      this.scene.background = ground;
      if (ground === null) this.renderer.setClearAlpha(0);
    }
    const shown = hide.map((o) => o.visible);
    for (const o of hide) o.visible = false;
    try {
      this.renderer.setRenderTarget(target);
      this.renderer.render(this.scene, cam);
      const pixels = new Uint8Array(w * h * 4);
      this.renderer.readRenderTargetPixels(target, 0, 0, w, h, pixels);
      const out = document.createElement("canvas");
      out.width = w;
      out.height = h;
      const ctx = out.getContext("2d");
      if (!ctx) throw new Error("no 2D canvas");
      const img = ctx.createImageData(w, h);
      // The target's rows run bottom up.
      for (let y = 0; y < h; y++) img.data.set(pixels.subarray((h - 1 - y) * w * 4, (h - y) * w * 4), y * w * 4);
      ctx.putImageData(img, 0, 0);
      return await new Promise<Blob>((resolve, reject) => out.toBlob((b) => (b ? resolve(b) : reject(new Error("no PNG"))), "image/png"));
    } finally {
      this.renderer.setRenderTarget(null);
      hide.forEach((o, i) => (o.visible = shown[i] ?? true));
      this.scene.overrideMaterial = null;
      this.scene.background = background;
      this.renderer.setClearAlpha(clearAlpha);
      material?.dispose();
      target.dispose();
    }
  }

  dispose(): void {
    cancelAnimationFrame(this.frame);
    this.renderer.dispose();
  }
}

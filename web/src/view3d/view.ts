// The 3D view held together: the stage, the camera, the body and its parts,
// and the gizmo that turns a joint, drags a hand or a foot (two-bone IK),
// places a part or moves a joint's anchor. It shows what it is given and
// reports what the person did through its hooks; the store keeps the scene.
import { Bone, Box3, Color, Object3D, Quaternion, Vector3 } from "three";
import { TransformControls } from "three/examples/jsm/controls/TransformControls.js";
import { CameraRig, type ViewName } from "./camera";
import { solveTwoBone } from "./ik";
import type { Pose } from "./pose";
import { PartRig, Rig } from "./rig";
import { keptVec3, type Body, type Fit, type Sheet, type Vec3 } from "./sceneRecord";
import { lineDrawing } from "./lines";
import { openposePoints } from "./openpose";
import { drawOpenpose } from "./openposePicture";
import { shotCamera, Stage, type Pass } from "./stage";

export type Handle =
  | { kind: "joint"; id: string }
  | { kind: "ik"; id: string }
  | { kind: "part"; work: string; mode: "translate" | "rotate" | "scale" }
  | { kind: "anchor"; id: string };

export interface ViewHooks {
  /** Joints turned by the gizmo (one joint, or an IK chain's two). */
  posed(changes: Pose): void;
  fitted(work: string, fit: Fit): void;
  anchored(id: string, offset: Vec3): void;
  /** A drag began or ended: the store holds other devices' scenes meanwhile. */
  dragging(on: boolean): void;
  /** The person moved the camera. */
  moved(camera: Sheet["camera"]): void;
}

/** A w × h 2D canvas to draw a picture on. */
function blank(w: number, h: number) {
  const out = document.createElement("canvas");
  out.width = w;
  out.height = h;
  const ctx = out.getContext("2d");
  if (!ctx) throw new Error("no 2D canvas");
  return { out, ctx };
}

const png = (c: HTMLCanvasElement) => new Promise<Blob>((resolve, reject) => c.toBlob((b) => (b ? resolve(b) : reject(new Error("no PNG"))), "image/png"));

/** The RGBA pixels of a w × h picture. */
async function pixelsOf(picture: Blob, w: number, h: number): Promise<Uint8ClampedArray> {
  const bitmap = await createImageBitmap(picture);
  try {
    const { ctx } = blank(w, h);
    ctx.drawImage(bitmap, 0, 0);
    return ctx.getImageData(0, 0, w, h).data;
  } finally {
    bitmap.close();
  }
}

export class View {
  private readonly stage: Stage;
  private readonly rig: CameraRig;
  private readonly gizmo: TransformControls;
  private readonly target = new Object3D();
  private body: Rig | null = null;
  private readonly parts = new Map<string, PartRig>();
  private handle: Handle | null = null;
  private anchors: Record<string, Vec3> = {};

  constructor(
    canvas: HTMLCanvasElement,
    private readonly hooks: ViewHooks,
  ) {
    this.stage = new Stage(canvas);
    this.rig = new CameraRig(
      canvas,
      () => this.drawCamera(),
      () => hooks.moved(this.rig.sheetCamera()),
    );
    this.gizmo = new TransformControls(this.rig.camera, canvas);
    this.gizmo.setSize(0.8);
    this.gizmo.addEventListener("change", () => this.drawCamera());
    this.gizmo.addEventListener("dragging-changed", (e) => {
      const on = e.value === true;
      this.rig.controls.enabled = !on;
      hooks.dragging(on);
    });
    this.gizmo.addEventListener("objectChange", () => this.dragged());
    this.stage.scene.add(this.gizmo.getHelper(), this.target);
    this.draw();
  }

  /** Draws a change of the scene. */
  draw(): void {
    this.stage.draw(this.rig.camera, true);
  }

  /** Draws the camera's move: nothing that casts a shadow changed. */
  private drawCamera(): void {
    this.stage.draw(this.rig.camera, false);
  }

  setBody(body: Rig | null): void {
    if (this.body === body) return;
    if (this.body) this.stage.scene.remove(this.body.root);
    this.body = body;
    this.grab(null);
    if (body) {
      this.stage.scene.add(body.root);
      this.frameBody();
    }
    this.draw();
  }

  /** The body's shape and pose and its joints' anchors. */
  show(shape: Body, anchors: Record<string, Vec3>): void {
    const b = this.body;
    if (!b) return;
    b.setShape(shape);
    if (JSON.stringify(anchors) !== JSON.stringify(this.anchors)) {
      this.anchors = anchors;
      b.setAnchors(anchors, shape.pose);
    } else b.setPose(shape.pose);
    this.follow();
    this.draw();
  }

  /** The parts in the scene: each hung on its body's joint with its fit. */
  showParts(parts: ReadonlyMap<string, { rig: PartRig; joint: string; fit: Fit }>): void {
    for (const [work, p] of this.parts) {
      if (!parts.has(work)) {
        p.remove();
        this.parts.delete(work);
        if (this.handle?.kind === "part" && this.handle.work === work) this.grab(null);
      }
    }
    for (const [work, p] of parts) {
      this.parts.set(work, p.rig);
      p.rig.hang(this.body?.bones.get(p.joint) ?? this.stage.scene, p.fit);
    }
    this.draw();
  }

  /** Takes the sheet's camera; the camera as it stands when none is kept. */
  showCamera(camera: Sheet["camera"] | null): void {
    if (camera && this.rig.setSheetCamera(camera)) this.drawCamera();
  }

  camera(): Sheet["camera"] {
    return this.rig.sheetCamera();
  }

  /** Frames the body from `view`; `chosen` when the person asked for it
   * (the camera then goes into the scene), not when a body first shows. */
  look(view: ViewName | null, chosen = true): void {
    this.frameBody();
    this.rig.look(view);
    if (chosen) this.hooks.moved(this.rig.sheetCamera());
    else this.drawCamera();
  }

  /** What the gizmo holds: a joint, a hand or foot, a part, an anchor, or nothing. */
  grab(handle: Handle | null): void {
    this.handle = handle;
    const on = this.objectOf(handle);
    if (!handle || !on) {
      this.gizmo.detach();
      this.draw();
      return;
    }
    this.gizmo.setSpace(handle.kind === "joint" ? "local" : "world");
    this.gizmo.setMode(handle.kind === "joint" ? "rotate" : handle.kind === "part" ? handle.mode : "translate");
    this.gizmo.attach(on);
    this.draw();
  }

  private objectOf(handle: Handle | null): Object3D | null {
    if (!handle) return null;
    if (handle.kind === "part") return this.parts.get(handle.work)?.holder ?? null;
    const bone = this.body?.bones.get(handle.id);
    if (!bone) return null;
    if (handle.kind === "joint") return bone;
    this.target.position.copy(bone.getWorldPosition(new Vector3()));
    return this.target;
  }

  /** Keeps the gizmo's helper on its joint when the pose moved it. */
  private follow(): void {
    const h = this.handle;
    if (h && (h.kind === "ik" || h.kind === "anchor") && !this.gizmo.dragging) this.objectOf(h);
  }

  private dragged(): void {
    const h = this.handle;
    const body = this.body;
    if (!h) return;
    if (h.kind === "part") {
      const p = this.parts.get(h.work);
      if (p) this.hooks.fitted(h.work, p.fit());
      return;
    }
    if (!body) return;
    if (h.kind === "joint") {
      const rot = body.poseOfBone(h.id);
      if (rot) this.hooks.posed({ [h.id]: rot });
    } else if (h.kind === "ik") this.reach(body, h.id);
    else this.anchor(body, h.id);
  }

  /** Two-bone IK: the end joint's parent and grandparent turn so that it
   * reaches the gizmo's target. */
  private reach(body: Rig, id: string): void {
    const end = body.bones.get(id);
    const mid = end?.parent;
    const root = mid?.parent;
    if (!(end && mid instanceof Bone && root instanceof Bone && root.parent)) return;
    const w = (o: Object3D) => o.getWorldPosition(new Vector3());
    const chain = { root: w(root), mid: w(mid), end: w(end) };
    // Legs point down and bend their knees forward; arms bend their elbows back.
    const leg = chain.end.y < chain.root.y - 0.5 * chain.root.distanceTo(chain.end);
    const turn = solveTwoBone(chain, this.target.getWorldPosition(new Vector3()), new Vector3(0, 0, leg ? 1 : -1));
    const rootWorld = turn.root.clone().multiply(root.getWorldQuaternion(new Quaternion()));
    const midWorld = turn.root.clone().multiply(turn.mid).multiply(mid.getWorldQuaternion(new Quaternion()));
    const parentWorld = root.parent.getWorldQuaternion(new Quaternion());
    root.quaternion.copy(parentWorld.clone().invert().multiply(rootWorld));
    root.updateMatrixWorld(true);
    mid.quaternion.copy(rootWorld.clone().invert().multiply(midWorld));
    const changes: Pose = {};
    for (const bone of [root, mid]) {
      const rot = body.poseOfBone(bone.name);
      if (rot) changes[bone.name] = rot;
    }
    this.hooks.posed(changes);
  }

  private anchor(body: Rig, id: string): void {
    const bone = body.bones.get(id);
    const parent = bone?.parent;
    if (!bone || !parent) return;
    const local = parent.worldToLocal(this.target.getWorldPosition(new Vector3()));
    const was = bone.position.clone().sub(new Vector3(...(this.anchors[id] ?? [0, 0, 0])));
    this.hooks.anchored(id, keptVec3(local.sub(was)));
  }

  private frameBody(): void {
    const box = this.body?.bounds() ?? new Box3();
    for (const p of this.parts.values()) box.expandByObject(p.holder);
    if (!box.isEmpty()) {
      this.rig.setBounds(box);
      this.stage.fitShadow(box);
    }
  }

  /** The shot as a line drawing (PNG) made from its normal and depth passes. */
  async linePicture(w: number, h: number): Promise<Blob> {
    const normal = await pixelsOf(await this.shot(w, h, "normal"), w, h);
    const depth = await pixelsOf(await this.shot(w, h, "depth"), w, h);
    const { out, ctx } = blank(w, h);
    ctx.putImageData(new ImageData(lineDrawing(normal, depth, w, h), w, h), 0, 0);
    return png(out);
  }

  /** The body's skeleton seen by the sheet's camera at w × h, as an
   * OpenPose picture (PNG); null with no body shown. */
  async posePicture(w: number, h: number): Promise<Blob | null> {
    const body = this.body;
    if (!body) return null;
    const cam = shotCamera(this.rig.camera, w, h);
    const world = openposePoints([...body.bones.keys()], (id) => body.worldOf(id)?.toArray() ?? null);
    const points = world.map((p): [number, number] | null => {
      if (!p) return null;
      const v = new Vector3(...p).project(cam);
      return v.z < 1 ? [((v.x + 1) / 2) * w, ((1 - v.y) / 2) * h] : null;
    });
    const { out, ctx } = blank(w, h);
    drawOpenpose(ctx, points, w, h);
    return png(out);
  }

  /** The shot of the sheet's camera at w × h, without the gizmo, as the
   * pass shows it; `ground`, a CSS colour or null for none, stands for the
   * floor and the room. */
  shot(w: number, h: number, pass: Pass = "colour", ground?: string | null): Promise<Blob> {
    const room = ground === undefined || ground === null ? ground : new Color(ground);
    return this.stage.shot(this.rig.camera, w, h, [this.gizmo.getHelper()], pass, this.body?.bounds(), room);
  }

  dispose(): void {
    this.gizmo.detach();
    this.gizmo.dispose();
    this.rig.dispose();
    this.stage.dispose();
  }
}

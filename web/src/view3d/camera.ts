// The view's camera: orbit, pan and zoom with the mouse, one and two
// fingers or the pen (three.js's orbit controls over pointer events), the
// views "Fit", front, side and back, and the camera as a scene's sheet
// keeps it.
import { Box3, PerspectiveCamera, Vector3 } from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import { keptVec3, type Sheet } from "./sceneRecord";

export type ViewName = "front" | "side" | "back";

const DIRECTIONS: Record<ViewName, Vector3> = {
  front: new Vector3(0, 0, 1),
  side: new Vector3(1, 0, 0),
  back: new Vector3(0, 0, -1),
};

export class CameraRig {
  readonly camera = new PerspectiveCamera(35, 1, 0.05, 100);
  readonly controls: OrbitControls;
  private bounds = new Box3(new Vector3(-0.5, 0, -0.3), new Vector3(0.5, 1.8, 0.3));

  constructor(element: HTMLElement, changed: () => void, ended: () => void) {
    this.controls = new OrbitControls(this.camera, element);
    this.controls.enableDamping = false;
    this.controls.screenSpacePanning = true;
    this.look("front");
    this.controls.addEventListener("change", changed);
    this.controls.addEventListener("end", ended);
  }

  /** What "Fit" and the views frame: the body and its parts. */
  setBounds(box: Box3): void {
    if (!box.isEmpty()) this.bounds = box.clone();
  }

  /** Frames the body from `view`, or from where the camera is now. */
  look(view: ViewName | null): void {
    const centre = this.bounds.getCenter(new Vector3());
    const radius = this.bounds.getSize(new Vector3()).length() / 2;
    const dir = view ? DIRECTIONS[view].clone() : this.camera.position.clone().sub(this.controls.target).normalize();
    const fov = (this.camera.fov * Math.PI) / 180;
    const fit = Math.min(fov, 2 * Math.atan(Math.tan(fov / 2) * this.camera.aspect));
    const dist = radius / Math.sin(fit / 2);
    this.controls.target.copy(centre);
    this.camera.position.copy(centre).addScaledVector(dir, dist);
    this.controls.update();
  }

  sheetCamera(): Sheet["camera"] {
    return { position: keptVec3(this.camera.position), target: keptVec3(this.controls.target), fov: this.camera.fov };
  }

  /** Takes a sheet's camera; false when it was there already. */
  setSheetCamera(c: Sheet["camera"]): boolean {
    const now = this.sheetCamera();
    if (JSON.stringify(now) === JSON.stringify(c)) return false;
    this.camera.position.fromArray(c.position);
    this.controls.target.fromArray(c.target);
    this.camera.fov = c.fov;
    this.camera.updateProjectionMatrix();
    this.controls.update();
    return true;
  }

  dispose(): void {
    this.controls.dispose();
  }
}

// Draws the OpenPose points (already placed on the picture, in pixels) as
// the layout's picture: a black ground, each limb a line in its colour and
// each point a dot in its own, sized to the picture.
import { OPENPOSE_COLOURS, OPENPOSE_LIMBS } from "./openpose";

type Point = readonly [number, number];

/** The part of a 2D context the picture is drawn with. */
export interface Pen {
  fillStyle: string | CanvasGradient | CanvasPattern;
  strokeStyle: string | CanvasGradient | CanvasPattern;
  lineWidth: number;
  lineCap: CanvasLineCap;
  globalAlpha: number;
  fillRect(x: number, y: number, w: number, h: number): void;
  beginPath(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  arc(x: number, y: number, r: number, start: number, end: number): void;
  stroke(): void;
  fill(): void;
}

const rgb = (c: readonly [number, number, number] | undefined) => (c ? `rgb(${c[0]}, ${c[1]}, ${c[2]})` : "rgb(255, 255, 255)");

/** The skeleton's picture on `pen`, w × h; a point that is null (not in
 * the rig, or behind the camera) is left out with its limbs. */
export function drawOpenpose(pen: Pen, points: readonly (Point | null)[], w: number, h: number): void {
  const width = Math.max(2, Math.round(Math.min(w, h) / 128));
  pen.globalAlpha = 1;
  pen.fillStyle = "rgb(0, 0, 0)";
  pen.fillRect(0, 0, w, h);
  pen.lineCap = "round";
  pen.lineWidth = width;
  pen.globalAlpha = 0.6;
  OPENPOSE_LIMBS.forEach(([a, b], i) => {
    const p = points[a];
    const q = points[b];
    if (!p || !q) return;
    pen.strokeStyle = rgb(OPENPOSE_COLOURS[i]);
    pen.beginPath();
    pen.moveTo(p[0], p[1]);
    pen.lineTo(q[0], q[1]);
    pen.stroke();
  });
  pen.globalAlpha = 1;
  points.forEach((p, i) => {
    if (!p) return;
    pen.fillStyle = rgb(OPENPOSE_COLOURS[i]);
    pen.beginPath();
    pen.arc(p[0], p[1], width, 0, 2 * Math.PI);
    pen.fill();
  });
}

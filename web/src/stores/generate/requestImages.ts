// The pictures a generate request carries beside its slots' own: a blank
// white canvas of the chosen size, and a painted mask as the server reads
// it (the picture's size, white = repaint, on black).
import type { Size } from "./formModel";

function toPng(c: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => {
    c.toBlob((b) => (b ? resolve(b) : reject(new Error("toBlob"))), "image/png");
  });
}

export function blankCanvas(size: Size): Promise<Blob> {
  const c = document.createElement("canvas");
  c.width = size.width;
  c.height = size.height;
  const g = c.getContext("2d");
  if (g) {
    g.fillStyle = "#fff";
    g.fillRect(0, 0, c.width, c.height);
  }
  return toPng(c);
}

export async function maskPng(paint: Blob, width: number, height: number): Promise<Blob> {
  const c = document.createElement("canvas");
  c.width = width;
  c.height = height;
  const g = c.getContext("2d");
  if (g) {
    g.fillStyle = "#000";
    g.fillRect(0, 0, width, height);
    const strokes = await createImageBitmap(paint);
    g.drawImage(strokes, 0, 0, width, height);
    strokes.close();
  }
  return toPng(c);
}

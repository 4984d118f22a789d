// Copying a picture to the clipboard. Inside the studio window the shell's
// bridge copies it ("velmora:copy-image", answered by
// "velmora:copy-image-result" with the same reqId); a plain browser uses
// the clipboard API, which takes PNG, so another kind of picture is drawn
// into a PNG first.
import { base64, inShell, listen, post } from "./tab";

const waiting = new Map<number, (ok: boolean) => void>();
let lastId = 0;

listen((message) => {
  if (message.type !== "velmora:copy-image-result") return;
  waiting.get(message.reqId)?.(message.ok);
  waiting.delete(message.reqId);
});

async function png(picture: Blob): Promise<Blob> {
  if (picture.type === "image/png") return picture;
  const bitmap = await createImageBitmap(picture);
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  canvas.getContext("2d")?.drawImage(bitmap, 0, 0);
  bitmap.close();
  return canvas.convertToBlob({ type: "image/png" });
}

/** Copies `picture` to the clipboard; true when it was copied. */
export async function copyImage(picture: Blob): Promise<boolean> {
  if (inShell) {
    const reqId = ++lastId;
    const dataB64 = await base64(picture);
    return new Promise((resolve) => {
      waiting.set(reqId, resolve);
      post({ type: "velmora:copy-image", dataB64, reqId });
    });
  }
  try {
    await navigator.clipboard.write([new ClipboardItem({ "image/png": png(picture) })]);
    return true;
  } catch {
    return false; // no clipboard permission, or not a picture
  }
}

// The live brush on the canvas: while it is on, every stroke sends the
// canvas and the mask of what was painted as one frame (fast mode's
// FrameQueue: one at a time, the newest waiting), and each picture answered
// is drawn in place in the canvas's live layer.
import { effect } from "@preact/signals";
import * as canvas from "./canvas";
import { liveBrush, liveOn, liveParams } from "./fast";

const queue = liveBrush(async (picture) => {
  const bitmap = await createImageBitmap(picture);
  if (liveOn.peek()) canvas.setLiveImage(bitmap);
  else bitmap.close();
});

effect(() => {
  if (!liveOn.value || !canvas.project.value || canvas.opening.state.value.state !== "ready") return;
  const stop = canvas.onStroke((mask) => {
    void canvas.flattenPng().then(
      (image) => queue.push({ image, mask, params: liveParams.peek() }),
      () => undefined,
    );
  });
  return () => {
    stop();
    queue.clear();
    canvas.setLiveImage(null);
  };
});

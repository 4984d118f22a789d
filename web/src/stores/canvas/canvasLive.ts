// The live brush on the canvas: while it is on, every stroke sends the
// canvas and the mask of what was painted as one frame (fast mode's
// FrameQueue: one at a time, the newest waiting), and each picture answered
// is drawn in place in the canvas's live layer.
import { effect } from "@preact/signals";
import * as canvas from "./canvas";
import { reportFault } from "../shared/fault";
import { liveBrush, liveOn, liveParams } from "./fast";

const queue = liveBrush(async (picture) => {
  const bitmap = await createImageBitmap(picture);
  if (liveOn.peek()) canvas.setLiveImage(bitmap);
  else bitmap.close();
});

canvas.whileOpen(() =>
  effect(() => {
    if (!liveOn.value) return;
    const stop = canvas.onStroke((mask) => {
      canvas
        .flattenPng()
        .then((image) => queue.push({ image, mask, params: liveParams.peek() }))
        .catch(reportFault);
    });
    return () => {
      stop();
      queue.clear();
      canvas.setLiveImage(null);
    };
  }),
);

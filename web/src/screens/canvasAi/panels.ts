// The panels this folder mounts beside the canvas: generation with the
// canvas, and fast mode (ideas and the live brush); and over the drawing a
// running generation's progress and preview (Escape cancels it) and the
// strip of its results. The canvas screen imports this module. A
// picture sent here by "Open on canvas" is placed once its canvas is ready,
// and the form's control units may take the canvas as their picture.
import { effect } from "@preact/signals";
import { h } from "preact";
import { addImageLayer, addLibraryLayer, flattenPng, overlays, project, sidePanels, whileOpen } from "../../stores/canvas/canvas";
import { cancelRunning, dismiss, results } from "../../stores/canvas/canvasGenerate";
import { deliveryRefusal, rememberProject, take } from "../../stores/canvas/canvasInbox";
import { canvasPictureSource } from "../../stores/generate/controls";
import { FastPanel } from "./FastPanel";
import { GeneratePanel } from "./GeneratePanel";
import { JobOverlay } from "./JobOverlay";
import { ResultsStrip } from "./ResultsStrip";
import "./canvasAi.css";

sidePanels.value = [
  ...sidePanels.value.filter((p) => p.id !== "generate" && p.id !== "fast"),
  { id: "generate", render: () => h(GeneratePanel, null) },
  { id: "fast", render: () => h(FastPanel, null) },
];

overlays.value = [
  ...overlays.value.filter((o) => o.id !== "job" && o.id !== "results"),
  { id: "job", render: () => h(JobOverlay, null), cancel: cancelRunning },
  {
    id: "results",
    render: () => h(ResultsStrip, null),
    cancel: () => {
      const shown = results.peek().length > 0;
      dismiss();
      return shown;
    },
  },
];

whileOpen(() =>
  effect(() => {
    const p = project.value;
    if (!p) return;
    rememberProject({ id: p.id, name: p.name });
    const d = take(p.id);
    if (d)
      (typeof d.picture === "string" ? addLibraryLayer(d.picture, d.layerName) : addImageLayer(d.picture, d.layerName)).catch(
        (e: unknown) => (deliveryRefusal.value = e instanceof Error ? e.message : String(e)),
      );
  }),
);

whileOpen(() => {
  canvasPictureSource.value = flattenPng;
  return () => {
    canvasPictureSource.value = null;
  };
});

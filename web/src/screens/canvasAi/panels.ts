// The panels this folder mounts beside the canvas: generation with the
// canvas, and fast mode (ideas and the live brush). The canvas screen
// imports this module; the results strip stands over the drawing. A
// picture sent here by "Open on canvas" is placed once its canvas is ready,
// and the form's control units may take the canvas as their picture.
import { effect } from "@preact/signals";
import { h } from "preact";
import { addLibraryLayer, flattenPng, opening, project, sidePanels } from "../../stores/canvas/canvas";
import { deliveryRefusal, rememberProject, take } from "../../stores/canvas/canvasInbox";
import { canvasPictureSource } from "../../stores/generate/controls";
import { FastPanel } from "./FastPanel";
import { GeneratePanel } from "./GeneratePanel";
import { ResultsStrip } from "./ResultsStrip";
import "./canvasAi.css";

sidePanels.value = [
  ...sidePanels.value.filter((p) => p.id !== "generate" && p.id !== "fast"),
  { id: "generate", render: () => h("div", null, h(GeneratePanel, null), h(ResultsStrip, null)) },
  { id: "fast", render: () => h(FastPanel, null) },
];

effect(() => {
  const p = project.value;
  if (!p || opening.state.value.state !== "ready") return;
  rememberProject({ id: p.id, name: p.name });
  const d = take(p.id);
  if (d) addLibraryLayer(d.itemId, d.layerName).catch((e: unknown) => (deliveryRefusal.value = e instanceof Error ? e.message : String(e)));
});

effect(() => {
  if (!project.value || opening.state.value.state !== "ready") return;
  canvasPictureSource.value = flattenPng;
  return () => {
    canvasPictureSource.value = null;
  };
});

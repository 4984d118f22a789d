// The page's own names for the parameters it knows by key: the form's
// (the server's `label` stays for the rest) and those a library item's
// parameters hold; a workflow's own input ("w:<node>.<input>") is named by
// its input.
import { t, type TextKey } from "./index";

const NAMES: Readonly<Record<string, TextKey>> = {
  prompt: "param.prompt",
  negative: "param.negative",
  seed: "param.seed",
  steps: "param.steps",
  cfg: "param.cfg",
  denoise: "param.denoise",
  sampler: "param.sampler",
  scheduler: "param.scheduler",
  model: "param.model",
  vae: "param.vae",
  width: "param.width",
  height: "param.height",
  batch: "param.batch",
  "image:canvas": "param.canvas",
  masked: "param.masked",
  inpaint: "param.inpaint",
  exact_size: "param.exact_size",
  image_latent: "param.image_latent",
  loras: "param.loras",
  lora_overrides: "param.lora_overrides",
  toggles: "param.toggles",
  controls: "param.controls",
  control_warnings: "param.control_warnings",
  negative_embeddings: "param.negative_embeddings",
  positive_embeddings: "param.positive_embeddings",
  executed_steps: "param.executed_steps",
  krea: "param.krea",
  edit_mode: "param.edit_mode",
  // The members of a LoRA or a control unit.
  name: "param.name",
  strength: "param.strength",
  type: "param.type",
  start: "param.start",
  end: "param.end",
};

/** The page's name for parameter `key`; `label` (the server's) when the
 * page does not know it. */
export function paramName(key: string, label?: string): string {
  const known = Object.hasOwn(NAMES, key) ? NAMES[key] : undefined;
  if (known) return t(known);
  if (label) return label;
  // A workflow's own input: "w:12.text" or "fix:3.vae_name".
  const input = /^(?:w|fix|model):(?:[^.]*\.)?(.+)$/.exec(key)?.[1] ?? key;
  return input.replace(/_/g, " ");
}

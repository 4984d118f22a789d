import assert from "node:assert/strict";
import { test } from "node:test";
import { sd15Checkpoints } from "./fastCheckpoints";

test("only the checkpoints the index holds as SD 1.5 are offered, in the engine's order", () => {
  const models = [
    { name: "sd_xl_base_1.0.safetensors", folder: "checkpoints", family: "sdxl" },
    { name: "v1-5-pruned-emaonly.safetensors", folder: "checkpoints", family: "sd15" },
    { name: "sub/dreamy.safetensors", folder: "checkpoints", family: "sd15" },
    { name: "mystery.safetensors", folder: "checkpoints", family: null },
    { name: "unet15.safetensors", folder: "diffusion_models", family: "sd15" },
  ] as const;
  const engine = [
    "sub\\dreamy.safetensors",
    "sd_xl_base_1.0.safetensors",
    "mystery.safetensors",
    "unknown.ckpt",
    "unet15.safetensors",
    "v1-5-pruned-emaonly.safetensors",
  ];
  assert.deepEqual(sd15Checkpoints(engine, models), ["sub\\dreamy.safetensors", "v1-5-pruned-emaonly.safetensors"]);
  assert.deepEqual(sd15Checkpoints(engine, []), []);
});

// The 3D view into the picture, in Chromium with WebGL on its software
// rasteriser: the posed body's skeleton goes into a pose unit of the
// generate form as an OpenPose picture at the generation's size, its
// joints where the pose puts them.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { newProject } from "./canvas_page.mjs";
import { open3d, makeModels, panels, setSlider, slider } from "./view3d_page.mjs";
import { untilEngineOnline } from "./server.mjs";
import { assertNoProblems, openStudio, startStudio } from "./webui.mjs";

const nodeClass = (name, outputs) => ({
  input: { required: {} },
  input_order: { required: [] },
  output: outputs,
  output_is_list: outputs.map(() => false),
  output_name: outputs,
  name,
  display_name: name,
  description: "",
  python_module: "custom_nodes.test",
  category: "test",
  output_node: false,
});

// SDXL with its union ControlNet and the nodes of its control kit.
const SCENARIO = {
  models: {
    checkpoints: ["sd_xl_base_1.0.safetensors"],
    vae: ["sdxl_vae.safetensors"],
    controlnet: ["controlnet-union-sdxl-promax.safetensors"],
  },
  catalogue: {
    SetUnionControlNetType: nodeClass("SetUnionControlNetType", ["CONTROL_NET"]),
    ControlNetApplyAdvanced: nodeClass("ControlNetApplyAdvanced", ["CONDITIONING", "CONDITIONING"]),
  },
};

const home = mkdtempSync(join(tmpdir(), "velmora-v3d-pictures-"));
let studio;
before(async () => {
  const scenario = join(home, "scenario.json");
  writeFileSync(scenario, JSON.stringify(SCENARIO));
  studio = await startStudio({ scenario, env: { VELMORA_MODELS_DIR: makeModels() } });
  await untilEngineOnline(studio.server);
});
after(async () => {
  await studio?.stop();
  rmSync(home, { recursive: true, force: true });
});

// The OpenPose colours of the points the test looks at.
const POINTS = {
  neck: [255, 85, 0],
  rShoulder: [255, 170, 0],
  rWrist: [170, 255, 0],
  lShoulder: [85, 255, 0],
  lWrist: [0, 255, 85],
  rHip: [0, 255, 170],
};

test("the posed skeleton goes into the form's pose unit as an OpenPose picture with its joints where the pose puts them", async () => {
  const project = await newProject(studio.server, "Pose map");
  // The generate form opens SDXL, which the 3D view's form then opens again.
  const page = await openStudio(studio, "/?view=generate");
  await page.getByRole("navigation", { name: "Сценарии" }).getByRole("button", { name: /^SDXL/ }).click();
  await page.getByRole("form", { name: "SDXL" }).waitFor();
  await open3d(page, studio.server.base, project.id);
  await page.getByRole("group", { name: "Полное тело" }).getByRole("button", { name: "Показать тело: Всё тело (М)" }).click();
  await slider(page, "Живот").waitFor();
  await page.getByRole("button", { name: "Спереди" }).click();
  await panels(page).getByRole("combobox", { name: "Сустав" }).first().selectOption("upperarm_l");
  await setSlider(slider(page, "Крен (Z)"), -60);

  await panels(page).getByRole("button", { name: "Поза в форму как OpenPose" }).click();
  await panels(page).getByRole("status").getByText("В форму генерации добавлен контроль позы с картинкой скелета").waitFor();

  await page.getByRole("group", { name: "Режим проекта" }).getByRole("button", { name: "Холст" }).click();
  const unit = page.getByRole("region", { name: "Контроль 1" });
  const img = unit.getByRole("img").first();
  await img.waitFor();
  const found = await img.evaluate(async (el, points) => {
    await el.decode();
    const c = document.createElement("canvas");
    c.width = el.naturalWidth;
    c.height = el.naturalHeight;
    const g = c.getContext("2d");
    g.drawImage(el, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    const out = { w: c.width, h: c.height };
    for (const [name, [r, gr, b]] of Object.entries(points)) {
      let sx = 0, sy = 0, n = 0;
      for (let i = 0; i < d.length; i += 4) {
        if (Math.abs(d[i] - r) + Math.abs(d[i + 1] - gr) + Math.abs(d[i + 2] - b) > 12) continue;
        const p = i / 4;
        sx += p % c.width;
        sy += Math.floor(p / c.width);
        n++;
      }
      out[name] = n ? [sx / n, sy / n] : null;
    }
    return out;
  }, POINTS);
  const { w, h, neck, rShoulder, rWrist, lShoulder, lWrist, rHip } = found;
  for (const p of ["neck", "rShoulder", "rWrist", "lShoulder", "lWrist", "rHip"]) assert.ok(found[p], `${p} is drawn: ${JSON.stringify(found)}`);
  assert.ok(w >= 512 && h >= 512, `the generation's size: ${w}×${h}`);
  // Seen from the front, the body's left side is on the picture's right.
  assert.ok(Math.abs(neck[0] - w / 2) < w * 0.15, `the neck in the middle: ${neck}`);
  assert.ok(lShoulder[0] > neck[0] && rShoulder[0] < neck[0], "the shoulders each side of the neck");
  assert.ok(rHip[1] > neck[1], "the hips below the neck");
  // The right arm is level; the left one was turned down.
  assert.ok(Math.abs(rWrist[1] - rShoulder[1]) < h * 0.03, `the right wrist level with its shoulder: ${rWrist} ${rShoulder}`);
  assert.ok(lWrist[1] > lShoulder[1] + h * 0.05, `the left wrist below its shoulder: ${lWrist} ${lShoulder}`);
  assertNoProblems(page, 404);
});

// The 3D view into the picture, in Chromium with WebGL on its software
// rasteriser: the posed body's shot goes into units of the generate form
// at the generation's size, as an OpenPose picture with its joints where
// the pose puts them, a depth picture lighter where the body is nearer,
// a normal picture whose turned forearm faces aside, and a line drawing
// with the body's outline.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { newProject } from "./canvas_page.mjs";
import { chooseJoint, open3d, makeModels, panels, setSlider, showBody, slider } from "./view3d_page.mjs";
import { until, untilEngineOnline } from "./server.mjs";
import { assertNoProblems, decodedPicture, nodeClass, openStudio, startStudio } from "./webui.mjs";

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
  rElbow: [255, 255, 0],
  rHip: [0, 255, 170],
};

// The picture of `unit` as the page decodes it.
const pictureOf = async (unit) => decodedPicture(unit.page(), await unit.getByRole("img").first().evaluate((el) => el.src));

// The pixel of the unit's picture at each [x, y], and its size.
async function pixels(unit, points) {
  const { width, height, at } = await pictureOf(unit);
  return { w: width, h: height, at: points.map(([x, y]) => at(x, y).slice(0, 3)) };
}

test("the posed body goes into the form as a pose, a depth, a normal and a line unit, each checked by its pixels", async () => {
  const project = await newProject(studio.server, "Pose map");
  // The generate form opens SDXL, which the 3D view's form then opens again.
  const page = await openStudio(studio, "/?view=generate");
  await page.getByRole("navigation", { name: "Сценарии" }).getByRole("button", { name: /^SDXL/ }).click();
  await page.getByRole("form", { name: "SDXL" }).waitFor();
  await open3d(page, studio.server.base, project.id);
  await showBody(page);
  await page.getByRole("button", { name: "Спереди" }).click();
  await chooseJoint(page, "upperarm_l");
  await setSlider(slider(page, "Крен (Z)"), -60);
  // The right elbow bends forward: the forearm's front turns aside.
  await chooseJoint(page, "forearm_r");
  await setSlider(slider(page, "Поворот (Y)"), 60);

  const maps = panels(page).getByRole("group", { name: "В форму генерации" });
  for (const name of ["Поза (OpenPose)", "Глубина", "Нормали", "Линии"]) {
    await maps.getByRole("button", { name }).click();
    await panels(page).getByRole("status").getByText(`В форму генерации добавлен контроль: ${name}`).waitFor();
  }

  await page.getByRole("group", { name: "Режим проекта" }).getByRole("button", { name: "Холст" }).click();
  const unit = page.getByRole("region", { name: "Контроль 1" });
  const img = unit.getByRole("img").first();
  await img.waitFor();
  const pose = await pictureOf(unit);
  // Each point's colour's centre.
  const d = pose.data;
  const found = { w: pose.width, h: pose.height };
  for (const [name, [r, g, b]] of Object.entries(POINTS)) {
    let sx = 0, sy = 0, n = 0;
    for (let i = 0; i < d.length; i += 4) {
      if (Math.abs(d[i] - r) + Math.abs(d[i + 1] - g) + Math.abs(d[i + 2] - b) > 12) continue;
      const p = i / 4;
      sx += p % pose.width;
      sy += Math.floor(p / pose.width);
      n++;
    }
    found[name] = n ? [sx / n, sy / n] : null;
  }
  const { w, h, neck, rShoulder, rElbow, rWrist, lShoulder, lWrist, rHip } = found;
  for (const p of Object.keys(POINTS)) assert.ok(found[p], `${p} is drawn: ${JSON.stringify(found)}`);
  assert.ok(w >= 512 && h >= 512, `the generation's size: ${w}×${h}`);
  // Seen from the front, the body's left side is on the picture's right.
  assert.ok(Math.abs(neck[0] - w / 2) < w * 0.15, `the neck in the middle: ${neck}`);
  assert.ok(lShoulder[0] > neck[0] && rShoulder[0] < neck[0], "the shoulders each side of the neck");
  assert.ok(rHip[1] > neck[1], "the hips below the neck");
  // The left arm was turned down, the right one stays level.
  assert.ok(lWrist[1] > lShoulder[1] + h * 0.05, `the left wrist below its shoulder: ${lWrist} ${lShoulder}`);
  assert.ok(lWrist[1] > rWrist[1] + h * 0.05, `the left wrist below the right one: ${lWrist} ${rWrist}`);

  // Where the skeleton put them: the chest, the right upper arm and forearm, and a corner.
  const chest = [neck[0], neck[1] + (rHip[1] - neck[1]) * 0.2];
  const upperArm = [rShoulder[0] + (rElbow[0] - rShoulder[0]) * 0.4, rShoulder[1] + (rElbow[1] - rShoulder[1]) * 0.4];
  const forearm = [(rElbow[0] + rWrist[0]) / 2, (rElbow[1] + rWrist[1]) / 2];
  const corner = [2, 2];
  const depth = await pixels(page.getByRole("region", { name: "Контроль 2" }), [chest, upperArm, corner]);
  assert.deepEqual([depth.w, depth.h], [w, h], "the depth at the generation's size");
  const [dChest, dArm, dCorner] = depth.at;
  assert.deepEqual(dCorner, [0, 0, 0], "nothing there is black");
  assert.ok(dArm[0] > 0, `the arm is drawn: ${dArm}`);
  assert.ok(dChest[0] > dArm[0], `the chest, nearer, is lighter than the arm: ${dChest} ${dArm}`);
  const normal = await pixels(page.getByRole("region", { name: "Контроль 3" }), [chest, forearm, corner]);
  assert.deepEqual([normal.w, normal.h], [w, h], "the normals at the generation's size");
  const [nChest, nForearm, nCorner] = normal.at;
  const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 6);
  assert.ok(near(nCorner, [128, 128, 255]), `the ground faces the camera: ${nCorner}`);
  assert.ok(near(nChest, [128, 128, 255]), `the chest faces the camera: ${nChest}`);
  assert.ok(Math.abs(nForearm[0] - 128) > 40, `the bent forearm faces aside: ${nForearm}`);
  // Across the chest's row: black inside the chest, white lines on its outline each side.
  const row = Array.from({ length: w }, (_, x) => [x, chest[1]]);
  const lines = await pixels(page.getByRole("region", { name: "Контроль 4" }), [chest, corner, ...row]);
  assert.deepEqual([lines.w, lines.h], [w, h], "the lines at the generation's size");
  const [lChest, lCorner, ...across] = lines.at;
  assert.deepEqual(lChest, [0, 0, 0], "no line inside the chest");
  assert.deepEqual(lCorner, [0, 0, 0], "no line where nothing is");
  const whiteAt = across.flatMap((p, x) => (p.every((v) => v === 255) ? [x] : []));
  assert.ok(whiteAt.some((x) => x < chest[0]) && whiteAt.some((x) => x > chest[0]), `the outline each side of the chest: ${whiteAt}`);
  assertNoProblems(page, 404);
});

// The corners and the middle column of layer `name`'s thumbnail in the layers panel, as RGBA.
async function layerPixels(page, name) {
  const row = page.getByRole("region", { name: "Слои" }).getByRole("listitem").filter({ has: page.getByRole("button", { name, exact: true }) });
  await row.waitFor();
  let got;
  await until(async () => {
    got = await row.locator("canvas").evaluate((c) => {
      const g = c.getContext("2d");
      const at = (x, y) => [...g.getImageData(Math.round(x), Math.round(y), 1, 1).data];
      const middle = [];
      for (let y = 0; y < c.height; y++) middle.push(at(c.width / 2, y));
      return { corner: at(1, 1), middle };
    });
    return got.middle.some((p) => p[3] === 255);
  }, `layer ${name} shows the body`);
  return got;
}

test("the shot goes onto the canvas as a new layer in one undo step, on a transparent ground or a colour", async () => {
  const project = await newProject(studio.server, "Shot onto the canvas");
  const page = await openStudio(studio, "/");
  await open3d(page, studio.server.base, project.id);
  await showBody(page);
  await page.getByRole("button", { name: "Спереди" }).click();
  const onto = panels(page).getByRole("group", { name: "На холст" });
  await onto.getByRole("button", { name: "Кадр на холст" }).click();

  // The canvas opens with the shot above its layer: the body down the middle, nothing in the corner.
  const clear = await layerPixels(page, "3D-кадр");
  assert.equal(clear.corner[3], 0, `the corner is transparent: ${clear.corner}`);
  const rows = page.getByRole("region", { name: "Слои" }).getByRole("listitem");
  assert.equal(await rows.count(), 2);
  // One undo takes the whole layer away.
  await page.getByRole("img", { name: /Холст проекта/ }).focus();
  await page.keyboard.press("Control+z");
  await until(async () => (await rows.count()) === 1, "the shot's layer undone");

  await page.getByRole("group", { name: "Режим проекта" }).getByRole("button", { name: "3D" }).click();
  await onto.getByRole("checkbox", { name: "Прозрачный фон" }).uncheck();
  await onto.getByLabel("Цвет фона").fill("#ff0000");
  await onto.getByRole("button", { name: "Кадр на холст" }).click();
  const red = await layerPixels(page, "3D-кадр");
  assert.deepEqual(red.corner, [255, 0, 0, 255], "the corner has the chosen colour");
  assertNoProblems(page, 404);
});

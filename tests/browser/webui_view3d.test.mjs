// The 3D view of a project, in Chromium with WebGL on its software
// rasteriser, against a body-model folder the fixture script makes: pick a
// body, shape it, pose an arm, attach a part, and after a reload all of it
// is there; undo and redo; a change made while a save is on its way saved
// when the view is left; orbit by finger and pen, pinch to zoom; the work's picture rendered from its camera on
// the start screen, opened into the 3D mode and deleted (asking first); a
// duplicated project keeps its works; a skeleton edit with its backup; and
// the folder named when it holds no model.
import assert from "node:assert/strict";
import { existsSync, renameSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { newProject } from "./canvas_page.mjs";
import { until } from "./server.mjs";
import { BODY, chooseJoint, HAND, makeModels, open3d, panels, projectOf, setSlider, showBody, slider } from "./view3d_page.mjs";
import { assertAccessible, assertNoProblems, openStudio, pixelsOf, pngHeader, startStudio } from "./webui.mjs";

let studio, models;
before(async () => {
  models = makeModels();
  studio = await startStudio({ env: { VELMORA_MODELS_DIR: models } });
});
after(async () => { await studio?.stop(); });

const base = () => studio.server.base;

// A new project with the male body shown in its 3D view.
async function withBody(name) {
  const project = await newProject(studio.server, name);
  const page = await openStudio(studio, "/");
  await open3d(page, base(), project.id);
  await showBody(page);
  return { page, project };
}

test("a body is picked, shaped, posed and given a part, and all of it is there after a reload", async () => {
  const { page, project } = await withBody("Mannequin");
  // The groups in the server's order, each model with its picture or a placeholder.
  const groups = await panels(page).getByRole("group").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
  assert.deepEqual(groups.slice(0, 2), ["Полное тело", "Части тела (М)"]);
  await setSlider(slider(page, "Живот"), 0.8);
  await setSlider(slider(page, "Рост"), 190);
  await chooseJoint(page, "upperarm_l");
  await setSlider(slider(page, "Крен (Z)"), -60);
  await panels(page).getByRole("button", { name: "Добавить часть тела: Левая кисть" }).click();
  const part = panels(page).getByRole("listitem", { name: HAND });
  await part.waitFor();
  await assertAccessible(page);

  let stored;
  await until(async () => {
    stored = (await projectOf(studio.server, project.id)).scene3d;
    return stored.bodyParts?.[HAND] && stored.bodies?.[BODY]?.pose?.upperarm_l;
  }, "the scene saved");
  assert.equal(stored.model3d, BODY);
  assert.deepEqual(stored.bodies[BODY].morphs, { Belly: 0.8 });
  assert.deepEqual(stored.bodies[BODY].measurements, { height: 190 });
  assert.deepEqual(stored.bodies[BODY].pose.upperarm_l, [0, 0, -60]);
  assert.deepEqual(stored.bodyParts[HAND], { path: HAND, body: BODY, joint: "hand_l" });
  assert.ok(Number(stored.works[BODY]) > 0 && Number(stored.works[HAND]) > 0, "each work has its time");

  await page.reload();
  await slider(page, "Живот").waitFor();
  assert.equal(await slider(page, "Живот").inputValue(), "0.8");
  assert.equal(await slider(page, "Рост").inputValue(), "190");
  await chooseJoint(page, "upperarm_l");
  assert.equal(await slider(page, "Крен (Z)").inputValue(), "-60");
  await panels(page).getByRole("listitem", { name: HAND }).waitFor();

  // Undo takes the last change back (the part), redo brings it again, by the canvas's keys.
  await page.getByRole("img", { name: "3D-вид" }).focus();
  await panels(page).getByRole("button", { name: "Сбросить позу" }).click();
  assert.equal(await slider(page, "Крен (Z)").inputValue(), "0");
  await page.keyboard.press("Control+z");
  assert.equal(await slider(page, "Крен (Z)").inputValue(), "-60");
  await page.keyboard.press("Control+Shift+z");
  assert.equal(await slider(page, "Крен (Z)").inputValue(), "0");
  assertNoProblems(page, 404);
});

test("a change made while a save is on its way is still saved when the view is left", async () => {
  const { page, project } = await withBody("Leaving");
  await until(async () => (await projectOf(studio.server, project.id)).scene3d.model3d === BODY, "the body saved");
  // The next save is held on its way until the view is left.
  let arrived, release;
  const onItsWay = new Promise((r) => (arrived = r));
  const held = new Promise((r) => (release = r));
  let holding = true;
  await page.route(`**/api/projects/${project.id}`, async (route) => {
    if (route.request().method() === "PUT" && holding) {
      holding = false;
      arrived();
      await held;
    }
    await route.continue();
  });
  await setSlider(slider(page, "Живот"), 0.3);
  await onItsWay;
  await setSlider(slider(page, "Рост"), 170);
  await page.getByRole("group", { name: "Режим проекта" }).getByRole("button", { name: "Холст" }).click();
  release();
  await until(async () => (await projectOf(studio.server, project.id)).scene3d.bodies?.[BODY]?.measurements?.height === 170, "the last change saved");
  assert.deepEqual((await projectOf(studio.server, project.id)).scene3d.bodies[BODY].morphs, { Belly: 0.3 });
  assertNoProblems(page, 404);
});

test("one finger and the pen orbit, two fingers pinch to zoom, and each shot's camera is kept", async () => {
  const project = await newProject(studio.server, "Touch3d");
  const page = await openStudio(studio, "/", { hasTouch: true });
  await open3d(page, base(), project.id);
  await showBody(page);
  const cdp = await page.context().newCDPSession(page);
  const box = await page.getByRole("img", { name: "3D-вид" }).boundingBox();
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  const touch = (type, points) => cdp.send("Input.dispatchTouchEvent", { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
  const pen = (type, x, y) => cdp.send("Input.dispatchMouseEvent", { type, x, y, button: "left", buttons: type === "mouseReleased" ? 0 : 1, clickCount: 1, pointerType: "pen" });
  const camera = async () => (await projectOf(studio.server, project.id)).scene3d.sheets?.[BODY]?.camera;
  const distance = (c) => Math.hypot(...c.position.map((v, i) => v - c.target[i]));
  let last = null;
  const moved = async (what, check) => {
    await until(async () => {
      const c = await camera();
      if (!c || JSON.stringify(c) === JSON.stringify(last) || !check(c)) return false;
      last = c;
      return true;
    }, what);
  };

  // One finger across the view turns the camera around the body.
  await touch("touchStart", [[cx, cy]]);
  for (let d = 10; d <= 150; d += 10) await touch("touchMove", [[cx + d, cy]]);
  await touch("touchEnd", []);
  await moved("the finger's orbit kept", (c) => Math.abs(c.position[0]) > 0.3);
  const far = distance(last);
  // Two fingers moving apart zoom in.
  await touch("touchStart", [[cx - 30, cy]]);
  await touch("touchStart", [[cx - 30, cy], [cx + 30, cy]]);
  for (let d = 30; d <= 150; d += 20) await touch("touchMove", [[cx - d, cy], [cx + d, cy]]);
  await touch("touchEnd", []);
  await moved("the pinch kept", (c) => distance(c) < far * 0.8);
  // The pen orbits as the mouse does.
  const before = last.position;
  await pen("mousePressed", cx, cy);
  for (let d = 10; d <= 120; d += 10) await pen("mouseMoved", cx - d, cy);
  await pen("mouseReleased", cx - 120, cy);
  await moved("the pen's orbit kept", (c) => Math.abs(c.position[0] - before[0]) > 0.05);
  assertNoProblems(page, 404);
});

test("the work's picture comes from its camera; the start screen opens it in 3D and deletes it after asking", async () => {
  const { page, project } = await withBody("Works");
  await page.getByRole("button", { name: "Сбоку" }).click();
  const key = encodeURIComponent(BODY);
  const thumb = `${base()}/api/projects/${project.id}/work-thumb?key=${key}`;
  await until(async () => (await fetch(thumb)).ok, "the work's picture");
  const header = await pngHeader(thumb);
  assert.ok(header.width <= 512 && header.height <= 512 && header.width > 0, `its size ${header.width} × ${header.height}`);
  // The body stands in the middle of the picture, on the light background:
  // some point down its middle is not the background's colour.
  const column = Array.from({ length: 16 }, (_, i) => [Math.floor(header.width / 2), Math.floor(((i + 0.5) * header.height) / 16)]);
  await until(async () => {
    const [corner, ...middle] = await pixelsOf(page, thumb, [[2, 2], ...column]);
    return middle.some((p) => p.slice(0, 3).some((v, i) => Math.abs(v - corner[i]) > 24));
  }, "the body drawn in the work's picture");

  await page.goto(base() + "/");
  const works = page.getByRole("list", { name: "3D-работы проекта Works" });
  const picture = works.getByRole("button", { name: `Открыть 3D-работу ${BODY}` }).locator("img");
  await until(() => picture.evaluate((img) => img.complete && img.naturalWidth > 0), "the work's picture on the start screen");
  await works.getByRole("button", { name: `Открыть 3D-работу ${BODY}` }).click();
  await slider(page, "Живот").waitFor();
  assert.match(page.url(), /mode=3d/);
  assert.equal(await page.getByRole("group", { name: "Режим проекта" }).getByRole("button", { name: "3D" }).getAttribute("aria-pressed"), "true");

  // Duplicating keeps the works.
  await page.goto(base() + "/");
  const card = page.getByRole("list", { name: "Проекты" }).getByRole("article", { name: "Works", exact: true });
  await card.getByRole("button", { name: "Дублировать" }).click();
  let copy;
  await until(async () => {
    const list = await (await fetch(base() + "/api/projects")).json();
    copy = list.find((p) => p.id !== project.id && p.name.startsWith("Works"));
    return copy;
  }, "the copy");
  assert.deepEqual(copy.worked3d, [BODY]);
  assert.ok((await fetch(`${base()}/api/projects/${copy.id}/work-thumb?key=${key}`)).ok, "the copy has the work's picture");

  // Deleting asks first; kept, nothing changes; then it goes.
  const list = page.getByRole("list", { name: "3D-работы проекта Works", exact: true });
  await list.getByRole("button", { name: `Удалить 3D-работу ${BODY}` }).click();
  const question = `Удалить 3D-работу ${BODY} вместе с её текстурами и картинкой?`;
  await page.getByRole("group", { name: question }).getByRole("button", { name: "Отмена" }).click();
  assert.deepEqual((await projectOf(studio.server, project.id)).worked3d, [BODY]);
  await list.getByRole("button", { name: `Удалить 3D-работу ${BODY}` }).click();
  await page.getByRole("group", { name: question }).getByRole("button", { name: "Удалить" }).click();
  await until(async () => (await projectOf(studio.server, project.id)).worked3d.length === 0, "the work deleted");
  await until(async () => (await fetch(thumb)).status === 404, "its picture gone");
  await page.getByRole("button", { name: `Открыть 3D-работу ${BODY}` }).first().waitFor(); // the copy's stays
  // The head has no picture, which the picker asks for each time it opens.
  assertNoProblems(page, 404, 404, 404);
});

test("a skeleton edit is saved with its backup and the metadata taken afresh", async () => {
  const { page } = await withBody("Skeleton");
  await page.getByRole("button", { name: "Скелет" }).click();
  const skeleton = panels(page).getByRole("region", { name: "Скелет модели" });
  await skeleton.getByRole("combobox", { name: "Сустав" }).selectOption("hand_l");
  await skeleton.getByRole("spinbutton", { name: "Сдвиг X, м" }).fill("0.02");
  await skeleton.getByRole("spinbutton", { name: "Сдвиг X, м" }).press("Tab");
  await skeleton.getByRole("button", { name: "Сохранить скелет" }).click();
  const status = await skeleton.getByRole("status").textContent();
  const name = status.match(/_skeleton_backups\/\S+\.json/)?.[0];
  assert.ok(name && existsSync(join(models, name)), `the backup ${status}`);
  const meta = await (await fetch(`${base()}/api/models3d/meta?path=${encodeURIComponent(BODY)}`)).json();
  assert.deepEqual(meta.skeleton.joints.find((j) => j.id === "hand_l").anchor.offset, [0.02, 0, 0]);
  assert.equal(await skeleton.getByRole("spinbutton", { name: "Сдвиг X, м" }).inputValue(), "0.02");

  // Metadata taken away meanwhile: the refusal at the save, in the page's words.
  const file = join(models, BODY.replace(/\.glb$/, ".json"));
  renameSync(file, file + ".off");
  try {
    await skeleton.getByRole("button", { name: "Сохранить скелет" }).click();
    await skeleton.getByRole("alert").getByText("Модели или её метаданных больше нет в папке моделей (Нет метаданных)").waitFor();
  } finally {
    renameSync(file + ".off", file);
  }
  assertNoProblems(page, 404, 404);
});

test("with no model installed the view says where the folder is and what goes in it", async () => {
  const project = await newProject(studio.server, "Empty");
  renameSync(join(models, "manifest.json"), join(models, "manifest.off"));
  try {
    const page = await openStudio(studio, "/");
    await open3d(page, base(), project.id);
    await panels(page).getByText("3D-модели тел не установлены.").waitFor();
    await panels(page).getByText(models).waitFor();
    await assertAccessible(page);
    assertNoProblems(page);
  } finally {
    renameSync(join(models, "manifest.off"), join(models, "manifest.json"));
  }
});

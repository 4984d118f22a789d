// A project's 3D view in the page, for the 3D tests: a body-model folder
// made by the repository's fixture script, the project opened in its 3D
// mode, and the project's scene as the server holds it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const script = join(dirname(fileURLToPath(import.meta.url)), "..", "support", "body_models.py");

// A new body-model folder: two bodies, two parts, their metadata and pictures.
export function makeModels() {
  const dir = mkdtempSync(join(tmpdir(), "velmora-models3d-"));
  execFileSync("/usr/bin/python3", [script, dir], { stdio: ["ignore", "ignore", "inherit"] });
  return dir;
}

export const BODY = "Bodies/Male_Base.glb";
export const HAND = "Parts/M/left_hand.glb";

// The project `pid` as the server lists it.
export async function projectOf(server, pid) {
  const list = await (await fetch(server.base + "/api/projects")).json();
  const p = list.find((x) => x.id === pid);
  assert.ok(p, `project ${pid} is listed`);
  return p;
}

// The 3D view of project `pid` on `page`, once its models are listed.
export async function open3d(page, base, pid) {
  await page.goto(`${base}/?project=${pid}&mode=3d`);
  await page.getByRole("img", { name: "3D-вид" }).waitFor();
  return page;
}

export const panels = (page) => page.getByRole("complementary", { name: "Панели 3D-вида" });
export const slider = (page, name) => panels(page).getByRole("slider", { name });

// Chooses `joint` in the open 3D view's joint list, for its sliders.
export const chooseJoint = (page, joint) => panels(page).getByRole("combobox", { name: "Сустав" }).first().selectOption(joint);

// Shows the male body in the open 3D view, once its shape panel is there.
export async function showBody(page) {
  await page.getByRole("group", { name: "Полное тело" }).getByRole("button", { name: "Показать тело: Всё тело (М)" }).click();
  await slider(page, "Живот").waitFor();
}

// Sets a range input to `value` as a person's drag ends there.
export async function setSlider(locator, value) {
  await locator.evaluate((el, v) => {
    el.value = String(v);
    el.dispatchEvent(new Event("input", { bubbles: true }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
  }, value);
}

// A project's canvas in the page, for the canvas tests: a new project made
// through the API with the canvas the start screen gives it, the drawing,
// a mouse stroke on it, what the screen shows hashed, and the save told.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { strokeOver } from "./webui.mjs";

const JSON_BODY = { "Content-Type": "application/json" };

// A new project `name` on `server`, its canvas 1024 × 1024 of one layer,
// written as the start screen writes it.
export async function newProject(server, name) {
  const made = await fetch(server.base + "/api/projects", { method: "POST", headers: JSON_BODY, body: JSON.stringify({ name }) });
  assert.ok(made.ok, `a new project: ${made.status}`);
  const project = await made.json();
  const meta = { frame: { w: 1024, h: 1024 }, layers: [{ id: "l1", name: "Слой 1", locked: false, tiles: [], fill: null }] };
  const doc = await fetch(`${server.base}/api/shared/doc/${project.doc}`, { method: "PUT", headers: JSON_BODY, body: JSON.stringify({ meta, base_rev: 0 }) });
  assert.ok(doc.ok, `its canvas: ${doc.status}`);
  return project;
}

// The drawing once its tiles are in (it is busy while they come).
export const drawing = (page) => page.getByRole("img", { name: /Холст проекта/ }).and(page.locator(':not([aria-busy="true"])'));

// A mouse stroke through `points` given in fractions of the drawing's box.
export const stroke = (page, points) => strokeOver(page, drawing(page), points);

// The drawing as the screen shows it, hashed, once a frame has drawn it.
export async function screenHash(page) {
  await drawing(page).waitFor();
  const url = await page.evaluate(
    () =>
      new Promise((resolve) =>
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(document.querySelector("canvas.canvas-drawing").toDataURL("image/png")))),
      ),
  );
  return createHash("sha256").update(url).digest("hex");
}

// Resolves once the page says the canvas is saved.
export const saved = (page) => page.getByRole("status").filter({ hasText: "Сохранено" }).waitFor();

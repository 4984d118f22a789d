// A pose seen on the other device: this PC's 3D view and a tablet's in a
// second network namespace (peer.mjs, plain http, no secure context) on
// one project. A joint turned on this PC shows on the tablet without a
// reload, and the tablet's turn of another joint shows here, neither
// losing the other's. Needs root and iproute2 (as in CI); otherwise skipped.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { newProject } from "./canvas_page.mjs";
import { makePeer, openPaired, startWithTablet } from "./peer.mjs";
import { until } from "./server.mjs";
import { BODY, chooseJoint, makeModels, open3d, projectOf, setSlider, showBody, slider } from "./view3d_page.mjs";
import { assertNoProblems, openStudio } from "./webui.mjs";

const peer = makePeer();
const skip = peer.why ?? false;
if (skip) console.log(`# skipped: ${skip}`);

let tablets;
before(async () => {
  if (skip) return;
  tablets = await startWithTablet(peer, { VELMORA_MODELS_DIR: makeModels() });
});
after(async () => {
  await tablets?.stop();
  if (!skip) peer.remove();
});

// The value of joint `joint`'s slider `axis` on `page`.
async function turnOf(page, joint, axis) {
  await chooseJoint(page, joint);
  return slider(page, axis).inputValue();
}

test("a joint turned on one device shows on the other, both ways", { skip }, async () => {
  const server = tablets.studio.server;
  const project = await newProject(server, "Pose");
  const pc = await openStudio(tablets.studio, "/");
  await open3d(pc, server.base, project.id);
  await showBody(pc);

  const tablet = await openPaired(tablets, `/?project=${project.id}&mode=3d`, { hasTouch: true });
  await slider(tablet, "Живот").waitFor();

  await chooseJoint(pc, "upperarm_l");
  await setSlider(slider(pc, "Крен (Z)"), -45);
  await until(async () => (await turnOf(tablet, "upperarm_l", "Крен (Z)")) === "-45", "the tablet sees the arm");

  await setSlider(slider(tablet, "Крен (Z)"), -30);
  await chooseJoint(tablet, "thigh_r");
  await setSlider(slider(tablet, "Наклон (X)"), -40);
  await until(async () => (await turnOf(pc, "thigh_r", "Наклон (X)")) === "-40", "this PC sees the leg");
  assert.equal(await turnOf(pc, "upperarm_l", "Крен (Z)"), "-30");
  await until(async () => {
    const pose = (await projectOf(server, project.id)).scene3d.bodies[BODY].pose;
    return pose.upperarm_l?.[2] === -30 && pose.thigh_r?.[0] === -40;
  }, "both turns stored");
  assertNoProblems(pc, 404);
  assertNoProblems(tablet, "unpaired");
});

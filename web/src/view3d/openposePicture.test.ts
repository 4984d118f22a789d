import assert from "node:assert/strict";
import { test } from "node:test";
import { drawOpenpose, type Pen } from "./openposePicture";

const style = (s: unknown) => (typeof s === "string" ? s : "?");

// A pen that keeps what was drawn: lines with their colour, dots with theirs.
function recorder() {
  const lines: string[] = [];
  const dots: string[] = [];
  let at: number[] = [];
  const pen: Pen & { fills: number } = {
    fillStyle: "",
    strokeStyle: "",
    lineWidth: 0,
    lineCap: "butt",
    globalAlpha: 1,
    fills: 0,
    fillRect: () => (pen.fills += 1),
    beginPath: () => (at = []),
    moveTo: (x, y) => at.push(x, y),
    lineTo: (x, y) => at.push(x, y),
    arc: (x, y) => at.push(x, y),
    stroke: () => lines.push(`${style(pen.strokeStyle)} ${at.join(",")}`),
    fill: () => dots.push(`${style(pen.fillStyle)} ${at.join(",")}`),
  };
  return { pen, lines, dots };
}

test("a neck and right shoulder give their dots and the limb between in the layout's colours", () => {
  const { pen, lines, dots } = recorder();
  const points = Array.from({ length: 18 }, () => null as readonly [number, number] | null);
  points[1] = [50, 20];
  points[2] = [30, 22];
  drawOpenpose(pen, points, 100, 100);
  assert.equal(pen.fills, 1, "the black ground");
  assert.deepEqual(lines, ["rgb(255, 0, 0) 50,20,30,22"]);
  assert.deepEqual(dots, ["rgb(255, 85, 0) 50,20", "rgb(255, 170, 0) 30,22"]);
});

test("no points draw only the ground", () => {
  const { pen, lines, dots } = recorder();
  drawOpenpose(
    pen,
    Array.from({ length: 18 }, () => null),
    64,
    64,
  );
  assert.deepEqual([lines.length, dots.length, pen.fills], [0, 0, 1]);
});

import assert from "node:assert/strict";
import { test } from "node:test";
import { Vector3 } from "three";
import { solveTwoBone, turned, type TwoBone } from "./ik";

const arm = (): TwoBone => ({ root: new Vector3(0.2, 1.45, 0), mid: new Vector3(0.46, 1.45, 0), end: new Vector3(0.7, 1.45, 0) });
const near = (a: Vector3, b: Vector3, what: string) => assert.ok(a.distanceTo(b) < 1e-4, `${what}: ${a.toArray().join()} vs ${b.toArray().join()}`);

test("the hand reaches a target within the arm's length, the bones keep their lengths", () => {
  const cases: [string, Vector3][] = [
    ["forward", new Vector3(0.45, 1.45, 0.25)],
    ["up", new Vector3(0.3, 1.8, 0.1)],
    ["across", new Vector3(0.0, 1.3, 0.3)],
  ];
  for (const [name, target] of cases) {
    const chain = arm();
    const got = turned(chain, solveTwoBone(chain, target, new Vector3(0, 0, -1)));
    near(got.end, target, name);
    assert.ok(Math.abs(got.mid.distanceTo(got.root) - 0.26) < 1e-6, `${name}: upper arm`);
    assert.ok(Math.abs(got.end.distanceTo(got.mid) - 0.24) < 1e-6, `${name}: forearm`);
  }
});

test("a straight arm bends its elbow towards the pole", () => {
  const chain = arm();
  const got = turned(chain, solveTwoBone(chain, new Vector3(0.5, 1.45, 0), new Vector3(0, 0, -1)));
  assert.ok(got.mid.z < -0.05, `the elbow goes back: ${got.mid.z}`);
});

test("a target out of reach stretches the arm straight towards it", () => {
  const chain = arm();
  const target = new Vector3(0.2, 3, 0);
  const got = turned(chain, solveTwoBone(chain, target, new Vector3(0, 0, -1)));
  const way = target.clone().sub(chain.root).normalize();
  near(got.end.clone().sub(chain.root).normalize(), way, "direction");
  assert.ok(Math.abs(got.end.distanceTo(chain.root) - 0.5) < 1e-4);
});

import assert from "node:assert/strict";
import { test } from "node:test";
import { landing } from "./move";

test("a moved tile lands on the tiles under its new place, inside the frame", () => {
  const cases: { name: string; wh: string; dx: number; dy: number; want: { wh: string; x: number; y: number }[] }[] = [
    { name: "by whole tiles", wh: "0,0", dx: 256, dy: 0, want: [{ wh: "1,0", x: 0, y: 0 }] },
    {
      name: "across four",
      wh: "1,1",
      dx: 10,
      dy: -20,
      want: [
        { wh: "1,0", x: 10, y: 236 },
        { wh: "2,0", x: -246, y: 236 },
        { wh: "1,1", x: 10, y: -20 },
        { wh: "2,1", x: -246, y: -20 },
      ],
    },
    { name: "off the frame", wh: "0,0", dx: -300, dy: 0, want: [] },
    { name: "not a place", wh: "x", dx: 1, dy: 1, want: [] },
  ];
  for (const c of cases) assert.deepEqual(landing(c.wh, c.dx, c.dy, 1024, 1024), c.want, c.name);
});

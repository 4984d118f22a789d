import assert from "node:assert/strict";
import { test } from "node:test";
import { TileCache, nameTile, type LayerTiles, type TileCanvas } from "./pixels";

// Canvases stand in as distinct objects: only which one is where matters.
const canvas = (name: string) => ({ name }) as unknown as TileCanvas;

test("a stroke's tile is named under its own canvas, even when the next stroke began on a copy before the name came", () => {
  const first = canvas("first stroke");
  const second = canvas("second stroke, a copy of the first");
  const tiles: LayerTiles = new Map([["1,1", { key: "", canvas: second }]]);
  const cache = new TileCache();
  nameTile(tiles, cache, "1,1", "canvas:k1", first);
  // The key names the first stroke's pixels; the second stroke goes on
  // painting its own copy, still unnamed.
  assert.equal(cache.get("canvas:k1"), first);
  assert.deepEqual(tiles.get("1,1"), { key: "", canvas: second });
});

test("a tile the layer still shows takes its name, and a blank one leaves the layer", () => {
  const cases: { key: string; shown: boolean; want: { key: string; cached: boolean; kept: boolean } }[] = [
    { key: "canvas:k", shown: true, want: { key: "canvas:k", cached: true, kept: true } },
    { key: "", shown: true, want: { key: "", cached: false, kept: false } },
    { key: "", shown: false, want: { key: "", cached: false, kept: true } },
  ];
  for (const c of cases) {
    const mine = canvas("mine");
    const other = canvas("other");
    const tiles: LayerTiles = new Map([["0,0", { key: "", canvas: c.shown ? mine : other }]]);
    const cache = new TileCache();
    nameTile(tiles, cache, "0,0", c.key, mine);
    assert.equal(cache.get(c.key) === mine, c.want.cached, JSON.stringify(c));
    assert.equal(tiles.has("0,0"), c.want.kept, JSON.stringify(c));
    if (c.want.kept && c.shown) assert.equal(tiles.get("0,0")?.key, c.want.key);
  }
});

import assert from "node:assert/strict";
import { test } from "node:test";
import { bytes, formatNumber, percent } from "./format";

test("sizes are decimal units in the page's language", () => {
  const cases: [number, string][] = [
    [12, "12 Б"],
    [19_400, "19 КБ"],
    [3_250_000, "3,3 МБ"],
    [7_490_000_000, "7,49 ГБ"],
  ];
  for (const [n, text] of cases) assert.equal(bytes(n).replace(/\s/g, " "), text);
});

test("a percent is whole, at most 100, and unknown without a total", () => {
  assert.equal(percent(1, 3), 33);
  assert.equal(percent(5, 4), 100);
  assert.equal(percent(5, 0), null);
});

test("numbers are written as the page's language writes them, without grouping", () => {
  assert.equal(formatNumber(7.5), "7,5");
  assert.equal(formatNumber(1234567890), "1234567890");
  assert.equal(formatNumber(0.123456789, 2), "0,12");
});

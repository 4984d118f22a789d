import assert from "node:assert/strict";
import { test } from "node:test";
import { Refused } from "../../api/client";
import { placeRefusal } from "./settings";

test("a save's refusal is placed at the setting it names, not by its words", () => {
  const named = new Refused(400, "update_channel must be one of ('auto', 'beta', 'stable'), got 'nightly'", [], "update_channel");
  assert.deepEqual(placeRefusal(named, { update_channel: "beta", lang: "en" }), { fields: { update_channel: named.detail }, general: null });
  // Words that start with another setting's name place nothing.
  const unnamed = new Refused(400, "lang must be text");
  assert.deepEqual(placeRefusal(unnamed, { lang: "en" }), { fields: {}, general: "lang must be text" });
  const validation = new Refused(422, "Field required", [{ loc: ["body", "comfy_url"], msg: "Field required" }]);
  assert.deepEqual(placeRefusal(validation, { comfy_url: "" }), { fields: { comfy_url: "Field required" }, general: null });
});

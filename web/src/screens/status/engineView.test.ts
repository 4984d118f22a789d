import assert from "node:assert/strict";
import { test } from "node:test";
import type { Engine } from "../../stores/shared/status";
import { engineView } from "./engineView";

// A connected engine, outside engine or managed, whose command line says
// `previews` (null: not known).
function online(previews: boolean | null, managed: boolean): Engine {
  const state = { state: managed ? "running" : "idle", managed, installed: managed, detail: "", progress: null };
  return { online: true, url: "http://127.0.0.1:8188", queue: 0, version: null, devices: [], previews, managed: state } as unknown as Engine;
}

test("an engine that sends no previews says how to turn them on; one that does, or is not known yet, says nothing", () => {
  for (const managed of [false, true]) {
    assert.equal(engineView(online(false, managed)).hint, "status.no_previews");
    assert.equal(engineView(online(false, managed)).tone, "ok");
    assert.equal(engineView(online(true, managed)).hint, undefined);
    assert.equal(engineView(online(null, managed)).hint, undefined);
  }
});

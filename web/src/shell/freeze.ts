// The page out of sight: on a freeze it saves what is unsaved and lets go
// of what it holds (each store registers with onFreeze: its unsaved values,
// its preview pictures), and closes the event connection, which stops its
// reconnect timer too. On thaw it connects again, and "hello" gives every
// store its state afresh.
//
// Two things freeze the page: the tab shell, when its tab is left (thawed
// when the tab is active again), and the server's own "velmora:freeze"
// event before an update's hand-over (thawed once the hand-over had its
// time; the connection's back-off then waits for the server that follows).
import { connect, disconnect, on } from "../events/connection";

export type FreezeReason = "tab" | "update";

// The longest wait the update hand-over gives the pages before the server
// stops.
const HANDOVER_MS = 5000;

const hooks = new Set<() => void>();
const holding = new Set<FreezeReason>();

/** Runs `hook` at every freeze; the answer unregisters it. */
export function onFreeze(hook: () => void): () => void {
  hooks.add(hook);
  return () => hooks.delete(hook);
}

/** Saves and releases; the page stays frozen until thawed for `reason`. */
export function freeze(reason: FreezeReason): void {
  for (const hook of hooks) hook();
  holding.add(reason);
  disconnect();
}

/** Ends the freeze for `reason`; the page comes back when none holds it. */
export function thaw(reason: FreezeReason): void {
  if (!holding.delete(reason) || holding.size > 0) return;
  connect();
}

on("velmora:freeze", () => {
  freeze("update");
  setTimeout(() => thaw("update"), HANDOVER_MS);
});

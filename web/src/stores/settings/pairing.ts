// Pairing. A device: whether it is on this PC and paired (GET
// /api/pair/status), and pairing with the six-digit code (POST /api/pair),
// after which the studio opens in the same page. This PC: the code and the
// addresses a device can open (GET /api/pair/info), and a new code (POST
// /api/pair/reset), after which every device pairs again.
import { computed, signal } from "@preact/signals";
import { answer, api, unpaired, type Ok } from "../../api/client";
import { connect, on } from "../../events/connection";
import { loader } from "../shared/loadState";
import * as status from "../shared/status";

export type PairStatus = Ok<"/api/pair/status", "get">;
export type PairInfo = Ok<"/api/pair/info", "get">;

/** The six digits of a code. */
export const CODE_LENGTH = 6;
/** The query parameter of the pairing link (the launcher's QR code holds
 * "<address>/?pair=<code>"). */
export const LINK_PARAM = "pair";

/** Null until first loaded. */
export const pairStatus = signal<PairStatus | null>(null);
/** This PC's code and addresses; null until loaded (and on a device). */
export const info = signal<PairInfo | null>(null);

/** The pairing link of the first address, as the launcher's QR code has
 * it; null when the studio listens on this PC only. */
export const pairingLink = computed(() => {
  const i = info.value;
  const first = i?.addresses[0]?.url.replace(/\/+$/, "");
  return i && first ? `${first}/?${LINK_PARAM}=${encodeURIComponent(i.code)}` : null;
});

/** This device's pairing status's load. */
export const statusLoad = loader(
  () => answer(api.GET("/api/pair/status")),
  (next) => {
    pairStatus.value = next;
  },
);

/** This PC's code and addresses's load. */
export const infoLoad = loader(
  () => answer(api.GET("/api/pair/info")),
  (next) => {
    info.value = next;
  },
);

/** Makes a new code: every paired device has to pair again. */
export async function reset(): Promise<void> {
  const { code } = await answer(api.POST("/api/pair/reset"));
  if (info.value) info.value = { ...info.value, code };
}

/** The digits of a typed or pasted text, at most six. */
export function digitsOf(text: string): string {
  return text.replace(/\D/g, "").slice(0, CODE_LENGTH);
}

/** Pairs this device with `code`; on success the studio opens: the page
 * leaves the pairing screen, connects its event channel and takes the
 * status. Throws Refused with the server's words (a wrong code, too many
 * attempts) or Unreachable. */
export async function pair(code: string): Promise<void> {
  await answer(api.POST("/api/pair", { body: { code } }));
  const url = new URL(location.href);
  if (url.searchParams.has(LINK_PARAM)) {
    url.searchParams.delete(LINK_PARAM);
    history.replaceState(null, "", url);
  }
  unpaired.value = false;
  connect();
  await Promise.all([statusLoad.run(), status.statusLoad.run()]);
}

on("hello", () => {
  if (infoLoad.state.peek().state !== "idle") void infoLoad.run();
});

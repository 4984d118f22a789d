// Pairing: whether this device is on this PC and paired (GET
// /api/pair/status). To complete with the pairing screen and the
// settings: POST /api/pair, GET /api/pair/info, POST /api/pair/reset.
import { signal } from "@preact/signals";
import { answer, api, type Ok } from "../api/client";

export type PairStatus = Ok<"/api/pair/status", "get">;

/** Null until first loaded. */
export const pairStatus = signal<PairStatus | null>(null);

export async function load(): Promise<void> {
  pairStatus.value = await answer(api.GET("/api/pair/status"));
}

// The AI agent tools of this PC that can work on the LoRA dataset through
// the MCP endpoint: each one's state and where its settings lie (GET
// /api/lora/agents), and connect or disconnect (POST
// /api/lora/agents/{aid}/{action}), whose answer is the whole list afresh.
// A device elsewhere gets an empty list and `local` false: the tools are
// this PC's alone.
import { signal } from "@preact/signals";
import { answer, api, type Ok } from "../../api/client";
import { on } from "../../events/connection";
import { loader } from "../shared/loadState";

export type Listing = Ok<"/api/lora/agents", "get">;
export type Agent = Listing["agents"][number];
export type AgentAction = "connect" | "disconnect";

/** Null until first loaded. */
export const listing = signal<Listing | null>(null);

/** The listing's load. */
export const listingLoad = loader(
  () => answer(api.GET("/api/lora/agents")),
  (next) => {
    listing.value = next;
  },
);

/** Writes this server into the agent's settings, or takes it out. */
export async function act(aid: Agent["id"], action: AgentAction): Promise<void> {
  listing.value = await answer(api.POST("/api/lora/agents/{aid}/{action}", { params: { path: { aid, action } } }));
}

on("hello", () => {
  if (listing.value) void listingLoad.run();
});

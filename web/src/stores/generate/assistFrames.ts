// The frames of a streamed prompt assist: the text written so far, the
// cleaned final text with the model that wrote it, or the failure's words
// (a present "error" marks a failure, even when its text is empty) with its
// refusal's code and data when the frame names them.
import type { RefusalKind } from "../../api/client";

export type AssistFrame =
  { kind: "partial"; text: string } | { kind: "final"; text: string; model: string } | { kind: "error"; message: string; refusal: RefusalKind | null };

import { kindOf } from "../../api/client";

const isObject = (v: unknown): v is { readonly [key: string]: unknown } => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** The frame one event's data holds; null for data that is none of them. */
export function readFrame(data: string): AssistFrame | null {
  let v: unknown;
  try {
    v = JSON.parse(data);
  } catch {
    return null;
  }
  if (!isObject(v)) return null;
  if ("error" in v) return { kind: "error", message: text(v.error), refusal: kindOf(v) };
  if (v.done === true) return { kind: "final", text: text(v.text), model: text(v.model) };
  if (typeof v.text === "string") return { kind: "partial", text: v.text };
  return null;
}

// The prompt assistant on the form's prompt: "improve" and "translate"
// stream the local model's text into the prompt field as it writes
// (POST /api/prompt/assist/stream: server-sent events read from the answer's
// body), with cancel (the prompt as it was comes back) and one undo of the
// last replacement; "describe" puts a picture (a file, a library item or a
// link) into words in its place. The improve instruction and sampling
// choice are kept on this device. Its local model is the localModel store's.
import { effect, signal } from "@preact/signals";
import { answer, api, formBody, refusal, Refused } from "../../api/client";
import { t } from "../../i18n";
import { readFrame } from "./assistFrames";
import { eventData } from "./sse";
import { form, opened, setValue } from "./form";

export type AssistMode = "enhance" | "translate";
export interface AssistOptions {
  /** An instruction of one's own for "improve"; empty for the built-in one. */
  template: string;
  sampling: boolean;
}

const KEPT = "velmora.assist";
const PROMPT = "prompt";

function kept(): AssistOptions {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(KEPT) ?? "null");
    if (typeof v === "object" && v !== null && "template" in v && "sampling" in v) {
      return { template: typeof v.template === "string" ? v.template : "", sampling: v.sampling !== false };
    }
  } catch {
    // Unreadable: the defaults.
  }
  return { template: "", sampling: true };
}

export const options = signal<AssistOptions>(typeof localStorage === "undefined" ? { template: "", sampling: true } : kept());
/** The assist running now, or "describe" while a picture is described. */
export const working = signal<AssistMode | "describe" | null>(null);
/** The prompt before the last replacement; null when there is nothing to undo. */
export const undoText = signal<string | null>(null);

// The undo is of the prompt of the workflow it replaced.
let shownWorkflow: string | null = null;
effect(() => {
  const id = opened.value?.detail.id ?? null;
  if (id === shownWorkflow) return;
  shownWorkflow = id;
  undoText.value = null;
});

export function setOptions(change: Partial<AssistOptions>): void {
  options.value = { ...options.value, ...change };
  try {
    localStorage.setItem(KEPT, JSON.stringify(options.value));
  } catch {
    // A full or refused storage keeps the choice for this page only.
  }
}

const promptText = (): string => {
  const v = form.value?.values[PROMPT];
  return typeof v === "string" ? v : "";
};

let running: AbortController | null = null;

/** Stops the running assist; the prompt as it was before comes back. */
export function cancel(): void {
  running?.abort();
}

/** Puts the prompt before the last replacement back (once). */
export function undo(): void {
  const before = undoText.value;
  if (before === null) return;
  undoText.value = null;
  setValue(PROMPT, before);
}

function replaced(before: string, text: string): void {
  setValue(PROMPT, text);
  undoText.value = before;
}

/** Rewrites the prompt with the local model, its text coming into the
 * prompt as it is written. Throws Refused (the server's words: no text, the
 * model not downloaded, the engine away, or the failure the stream ended
 * with) or Unreachable; a cancel is no failure. */
export async function assist(mode: AssistMode): Promise<void> {
  if (working.value) return;
  const before = promptText();
  const { template, sampling } = options.value;
  const body = mode === "enhance" ? { text: before, mode, template, sampling } : { text: before, mode };
  const controller = new AbortController();
  running = controller;
  working.value = mode;
  let done = false;
  try {
    const { data, error, response } = await api.POST("/api/prompt/assist/stream", { body, parseAs: "stream", signal: controller.signal });
    if (error !== undefined || !response.ok || !data) throw refusal(response.status, error);
    for await (const raw of eventData(data)) {
      const frame = readFrame(raw);
      if (!frame) continue;
      if (frame.kind === "partial") setValue(PROMPT, frame.text);
      else if (frame.kind === "final") {
        replaced(before, frame.text);
        done = true;
        return;
      } else throw new Refused(response.status, frame.message || t("assist.no_answer"), [], null, frame.refusal);
    }
    throw new Refused(response.status, t("assist.cut_off"));
  } catch (e) {
    if (controller.signal.aborted) return;
    throw e;
  } finally {
    if (!done && promptText() !== before) setValue(PROMPT, before);
    if (running === controller) running = null;
    working.value = null;
  }
}

/** Where a picture to describe comes from. */
export type DescribeSource = { file: Blob } | { libraryId: string } | { url: string };

/** Puts a picture into words as the new prompt. Throws Refused or Unreachable. */
export async function describe(source: DescribeSource): Promise<void> {
  if (working.value) return;
  working.value = "describe";
  try {
    const before = promptText();
    let got: { text: string };
    if ("file" in source) {
      got = await answer(api.POST("/api/prompt/describe", { body: { file: source.file }, bodySerializer: formBody }));
    } else {
      const body = "libraryId" in source ? { library_id: source.libraryId } : { url: source.url.trim() };
      got = await answer(api.POST("/api/prompt/describe", { body }));
    }
    replaced(before, got.text);
  } finally {
    working.value = null;
  }
}

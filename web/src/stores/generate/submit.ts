// Sending the opened workflow's form as a generate request (POST
// /api/generate through the jobs store), and the last job sent from the
// form, which stays when the person goes to another screen and back.
import { signal } from "@preact/signals";
import { Refused, Unreachable } from "../../api/client";
import { form, opened } from "./form";
import { check, placeRefusal, sentValues } from "./formModel";
import { extrasOf, extrasProblems } from "./formExtras";
import { refusals } from "./formRefusals";
import { generate, type GeneratePayload, type Job } from "./jobs";
import { pictures } from "./pictures";
import { rememberPrompt } from "./promptHistory";
import { blankCanvas, maskPng } from "./requestImages";

/** True while a generate request is on its way. */
export const sending = signal(false);
/** The id of the last job sent from the form. */
export const lastJob = signal<string | null>(null);

/** A picture that stands in for the form's own in one image slot: the
 * canvas beside the form, with its painted mask (white where painted). */
export interface CanvasInput {
  image: Blob;
  mask: Blob | null;
}

/** The image slot the canvas fills: the built-in workflows' "image:canvas", else the first. */
export const canvasSlot = (keys: readonly string[]) => (keys.includes("image:canvas") ? "image:canvas" : keys[0]);

/** Sends the form as a generate request, the canvas (when given) in its
 * slot. Returns the new job, or null when it is refused (see `refusals`:
 * at its fields, or general, as is a server out of reach); the form keeps
 * its values. */
export async function submit(canvas?: CanvasInput): Promise<Job | null> {
  const o = opened.value;
  const f = form.value;
  if (!o || !f || sending.value) return null;
  const invalid = { ...check(o.schema, f), ...extrasProblems(o) };
  refusals.value = { fields: invalid, general: null };
  if (Object.keys(invalid).length > 0) return null;

  sending.value = true;
  try {
    const parts = new Map<string, Blob>();
    const fromCanvas = canvas ? canvasSlot(o.schema.images.map((s) => s.key)) : undefined;
    // Slots whose graph does not read the mask itself inpaint through their
    // latent when asked (a built-in workflow's canvas slot).
    const imageMask: Record<string, boolean> = {};
    for (const slot of o.schema.images) {
      const p = pictures.value.get(slot.key);
      if (canvas && slot.key === fromCanvas) {
        parts.set(slot.key, canvas.image);
        // The mask goes whenever one is painted: a slot need not declare one
        // for the server to carry it (a built-in workflow's canvas does not).
        if (canvas.mask) {
          parts.set(`mask:${slot.node}`, canvas.mask);
          if (!slot.mask) imageMask[slot.key] = true;
        }
      } else if (p) {
        parts.set(slot.key, p.blob);
        if (p.mask) {
          parts.set(`mask:${slot.node}`, await maskPng(p.mask, p.width, p.height));
          if (!slot.mask) imageMask[slot.key] = true;
        }
      } else if (o.detail.source === "builtin") {
        parts.set(slot.key, await blankCanvas(f.size));
      }
    }
    const extras = extrasOf(o);
    for (const [name, blob] of extras.pictures) parts.set(name, blob);
    const payload: GeneratePayload = {
      ...extras.payload,
      workflow_id: o.detail.id,
      values: sentValues(o.schema, f),
      count: f.count,
      loras: f.extra.map((l) => ({ name: l.name, strength: l.strength })),
      lora_overrides: f.loras,
      toggles: f.toggles,
      image_mask: imageMask,
    };
    const job = await generate({ payload, pictures: parts });
    lastJob.value = job.id;
    if (typeof f.values.prompt === "string") rememberPrompt(f.values.prompt);
    return job;
  } catch (e) {
    if (e instanceof Unreachable) refusals.value = { fields: {}, general: e.message };
    else if (e instanceof Refused) refusals.value = placeRefusal(e, o.schema);
    else throw e;
    return null;
  } finally {
    sending.value = false;
  }
}

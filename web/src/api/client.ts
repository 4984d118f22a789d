// The one HTTP client of the page, typed from the server's description
// (schema.d.ts). Stores call `answer(api.GET(...))`: it gives the answer's
// data, or throws a Refused that says the refusal in the page's words by its
// code (the server's own words behind them), or an Unreachable when the
// server could not be reached (reported once through `unreachable`).
import { signal } from "@preact/signals";
import createClient, { type Middleware } from "openapi-fetch";
import { t } from "../i18n";
import { fieldWords, refusalWords } from "./refusalWords";
import type { components, paths } from "./schema";

/** Every refusal code the server answers. */
export type RefusalCode = components["schemas"]["RefusalCode"];

/** True while the server cannot be reached; cleared by its next answer. */
export const unreachable = signal(false);
/** True once the server answered 401: this device is not paired yet. */
export const unpaired = signal(false);

/** One refused field of a 422: where (`loc`, e.g. ["body", "prompt"]) and
 * why, in the page's words by the kind of fault (`msg`). */
export interface FieldError {
  loc: string[];
  msg: string;
}

/** What a refusal is: its code and the data in its text (the answer's
 * "code" and "params"); null for one the page made itself. */
export interface RefusalKind {
  code: string;
  params: Readonly<Record<string, string>>;
}

/** A request the server answered with an error. Its message is the
 * refusal in the page's words (by its code; the server's text for a code
 * the page does not know), `detail` the server's own text; `fields` the
 * 422's field errors, and `field` the one field a refusal names (its
 * answer's "field" member), so a form can show each at its field. */
export class Refused extends Error {
  constructor(
    readonly status: number,
    readonly detail: string,
    readonly fields: readonly FieldError[] = [],
    readonly field: string | null = null,
    readonly kind: RefusalKind | null = null,
  ) {
    super(kind ? refusalWords(kind.code, kind.params, detail) : detail);
    this.name = "Refused";
  }

  /** The error for field `name` (the last part of a 422 entry's `loc`, or
   * the field the refusal names), if any, in the page's words. */
  at(name: string): string | undefined {
    if (this.field === name) return this.message;
    return this.fields.find((f) => f.loc[f.loc.length - 1] === name)?.msg;
  }
}

/** A form's refusal: each refused field's words by its key, and `general`
 * for one that names no field. */
export interface FormRefusals {
  fields: Readonly<Record<string, string>>;
  general: string | null;
}

export const NO_REFUSALS: FormRefusals = { fields: {}, general: null };

/** `e` at the `fields` it was placed at; general when it names none. */
export function placed(e: Refused, fields: Readonly<Record<string, string>>): FormRefusals {
  return { fields, general: Object.keys(fields).length > 0 ? null : e.message };
}

/** `r` without the refusal of field `key` (`r` itself when it has none). */
export function without(r: FormRefusals, key: string): FormRefusals {
  if (!(key in r.fields)) return r;
  const { [key]: _gone, ...fields } = r.fields;
  return { ...r, fields };
}

/** The server could not be reached; the page says so once, globally. */
export class Unreachable extends Error {
  constructor() {
    super(t("common.unreachable"));
    this.name = "Unreachable";
  }
}

function fieldErrors(list: readonly unknown[]): FieldError[] {
  const out: FieldError[] = [];
  for (const item of list) {
    if (typeof item !== "object" || item === null) continue;
    const said = "msg" in item && typeof item.msg === "string" ? item.msg : "";
    const type = "type" in item && typeof item.type === "string" ? item.type : "";
    const loc = "loc" in item && Array.isArray(item.loc) ? item.loc.map((part: unknown) => String(part)) : [];
    out.push({ loc, msg: fieldWords(type, said) });
  }
  return out;
}

/** The answer's "code" and "params", read leniently: a params member that
 * is no text is left out. */
export function kindOf(body: object): RefusalKind | null {
  if (!("code" in body) || typeof body.code !== "string") return null;
  const params: Record<string, string> = {};
  if ("params" in body && typeof body.params === "object" && body.params !== null)
    for (const [key, value] of Object.entries(body.params)) if (typeof value === "string") params[key] = value;
  return { code: body.code, params };
}

/** Reads the error body of any route: {"detail": text, "code", "params"}
 * (with "field" when it names the refused field), or the 422's {"detail":
 * [{loc, msg, type}], "code"}, or something else (then the status). */
export function refusal(status: number, body: unknown): Refused {
  const detail = typeof body === "object" && body !== null && "detail" in body ? body.detail : undefined;
  const field = typeof body === "object" && body !== null && "field" in body && typeof body.field === "string" ? body.field : null;
  const kind = typeof body === "object" && body !== null ? kindOf(body) : null;
  if (typeof detail === "string") return new Refused(status, detail, [], field, kind);
  if (Array.isArray(detail)) {
    const fields = fieldErrors(detail);
    const said = detail.map((d: unknown) => (typeof d === "object" && d !== null && "msg" in d ? String(d.msg) : "")).join("; ");
    return new Refused(status, said || t("common.refused", { status }), fields, null, kind);
  }
  if (typeof body === "string" && body.trim() !== "") return new Refused(status, body.trim());
  return new Refused(status, t("common.refused", { status }));
}

const watch: Middleware = {
  onResponse({ response }) {
    unreachable.value = false;
    if (response.status === 401) unpaired.value = true;
    return undefined;
  },
  onError({ error }) {
    if (error instanceof DOMException && error.name === "AbortError") return undefined;
    unreachable.value = true;
    return new Unreachable();
  },
};

export const api = createClient<paths>({ baseUrl: "" });
api.use(watch);

/** The file at `url`, an address of this server that the description
 * names by route (a picture's file), as bytes to hand on; throws Refused
 * or Unreachable as the typed calls do. */
export async function bytesAt(url: string): Promise<Blob> {
  let response: Response;
  try {
    response = await fetch(url);
  } catch {
    unreachable.value = true;
    throw new Unreachable();
  }
  unreachable.value = false;
  if (!response.ok) throw refusal(response.status, await response.json().catch(() => undefined));
  return response.blob();
}

/** A typed multipart body as the form it describes, for `bodySerializer`:
 * each Blob a file part (a File under its own name, any other under its
 * part's), a text a text part as it is, a list its part repeated, one item
 * each, anything else a JSON part, as the description's encoding gives them. */
export function formBody(body: object): FormData {
  const parts = new FormData();
  const add = (name: string, value: unknown) => {
    if (value instanceof Blob) parts.append(name, value, value instanceof File ? value.name : name.replace(/\W/g, "_"));
    else if (typeof value === "string") parts.append(name, value);
    else parts.append(name, JSON.stringify(value));
  };
  for (const [name, value] of Object.entries(body)) {
    if (value === undefined) continue;
    if (Array.isArray(value)) for (const item of value) add(name, item);
    else add(name, value);
  }
  return parts;
}

type Result = { data?: unknown; error?: unknown; response: Response };
type Success<R> = R extends { data: infer T; error?: never } ? { data: T; response: Response } : never;

// openapi-fetch gives `data` exactly when the answer is a success.
function succeeded<R extends Result>(result: R): result is R & Success<R> {
  return result.error === undefined && result.response.ok;
}

/** The data of a successful answer; throws Refused or Unreachable. */
export async function answer<R extends Result>(pending: Promise<R>): Promise<Success<R>["data"]> {
  const result = await pending;
  if (!succeeded(result)) throw refusal(result.response.status, result.error);
  return result.data;
}

/** The JSON body of a route's 200 answer. */
export type Ok<P extends keyof paths, M extends keyof paths[P]> = paths[P][M] extends {
  responses: { 200: { content: { "application/json": infer T } } };
}
  ? T
  : never;

/** The JSON body a route takes. */
export type Body<P extends keyof paths, M extends keyof paths[P]> = paths[P][M] extends {
  requestBody: { content: { "application/json": infer T } };
}
  ? T
  : paths[P][M] extends { requestBody?: { content: { "application/json": infer T } } }
    ? T
    : never;

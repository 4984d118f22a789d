// A library item's generation parameters as label and text pairs, for the
// item view: the item's own fields first, then the values of `params`
// that add to them, each named in the page's words.
// Every value becomes plain text (shown as text, never as markup), its
// numbers and yes or no in the page's language.
import { lang, t } from "../../i18n";
import { formatNumber } from "../../i18n/format";
import { paramName } from "../../i18n/params";
import type { FullItem } from "../../stores/library/library";

export interface Param {
  label: string;
  text: string;
}

/** The text of any value of `params`: texts as they are, a list by commas,
 * an object as one "name: value" line per member. */
export function asText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === null || value === undefined) return "—";
  if (Array.isArray(value)) return value.map(asText).join(", ");
  if (typeof value === "object")
    return Object.entries(value)
      .map(([k, v]) => `${paramName(k)}: ${asText(v)}`)
      .join("\n");
  if (typeof value === "number") return formatNumber(value);
  if (typeof value === "boolean") return value ? t("common.yes") : t("common.no");
  return typeof value === "bigint" ? String(value) : "";
}

// What says nothing: an empty text, list or object.
const empty = (value: unknown) => value === "" || (typeof value === "object" && value !== null && Object.keys(value).length === 0);

export function paramsOf(item: FullItem): Param[] {
  const own: [string, string | number | null][] = [
    [t("library.prompt"), item.prompt],
    [t("library.workflow"), item.workflow ?? item.workflow_id],
    [t("library.seed"), item.seed],
    [t("library.size"), `${item.width} × ${item.height}`],
    [t("library.source"), item.kind === "upload" ? t("library.kind_upload") : t("library.kind_generation")],
    [t("library.created"), new Date(item.created * 1000).toLocaleString(lang)],
  ];
  return [
    ...own.filter(([, value]) => value !== null && value !== "").map(([label, value]) => ({ label, text: String(value) })),
    // The prompt and the seed stand above already.
    ...Object.entries(item.params)
      .filter(([key, value]) => !(key === "prompt" && value === item.prompt) && !(key === "seed" && value === item.seed) && !empty(value))
      .map(([key, value]) => ({ label: paramName(key), text: asText(value) })),
  ];
}

// A library item's generation parameters as label and text pairs, for the
// item view: the item's own fields first, then every value of `params`.
// Every value becomes plain text (shown as text, never as markup).
import { lang, t } from "../../i18n";
import type { FullItem } from "../../stores/library";

export interface Param {
  label: string;
  text: string;
}

/** The text of any value of `params`: texts as they are, others as JSON. */
export function asText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === null || value === undefined) return "—";
  return typeof value === "object" ? JSON.stringify(value) : String(value);
}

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
    ...Object.entries(item.params).map(([key, value]) => ({ label: key, text: asText(value) })),
  ];
}

// t(key, params): the page's text in its language (lang.ts). A number
// parameter is written as the page's language writes numbers ("7,5").
import { en } from "./en";
import { formatNumber } from "./format";
import { lang } from "./lang";
import { ru, type TextKey } from "./ru";

export type { TextKey };
export { lang };
const catalogue: Record<TextKey, string> = lang === "en" ? en : ru;

/** The text of `key`, with each "{name}" replaced by params[name]. */
export function t(key: TextKey, params?: Record<string, string | number>): string {
  const text = catalogue[key];
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => {
    const value = params[name];
    if (value === undefined) return whole;
    return typeof value === "number" ? formatNumber(value) : value;
  });
}

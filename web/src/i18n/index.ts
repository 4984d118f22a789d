// t(key, params): the page's text in its language (lang.ts). A number
// parameter is written as the page's language writes numbers ("7,5").
import { en } from "./en";
import { formatNumber } from "./format";
import { lang } from "./lang";
import { ru, type TextKey } from "./ru";

export type { TextKey };
export { lang };
const catalogue: Record<TextKey, string> = lang === "en" ? en : ru;

/** Whether the catalogue has a text for `key` (one made from data, such
 * as a refusal's code). */
export function has(key: string): key is TextKey {
  return Object.prototype.hasOwnProperty.call(catalogue, key);
}

/** The page's words for a text the server gives as data, by its stable
 * id (`key`) and with the data's `params` in it; the server's `given` when
 * the catalogue has none. */
export function ownWords(key: string, given: string, params?: Record<string, string | number>): string {
  return has(key) ? t(key, params) : given;
}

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

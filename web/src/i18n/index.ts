// t(key, params): the page's text in its language. The served page says
// lang="en" when the server's language is English; Russian otherwise (and
// outside a page, as in the unit tests).
import { en } from "./en";
import { ru, type TextKey } from "./ru";

export type { TextKey };
export const lang: "ru" | "en" = typeof document !== "undefined" && document.documentElement.lang === "en" ? "en" : "ru";
const catalogue: Record<TextKey, string> = lang === "en" ? en : ru;

/** The text of `key`, with each "{name}" replaced by params[name]. */
export function t(key: TextKey, params?: Record<string, string | number>): string {
  const text = catalogue[key];
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in params ? String(params[name]) : whole));
}

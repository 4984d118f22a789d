// A refusal in the page's words: the catalogue's "refusal.<code>" with the
// refusal's data in its "{key}" places, and a field error of a 422 by its
// kind ("validation.<type>"). A code or kind the page has no words for, or
// words that need data the answer did not give, leave the server's text.
// The server's own text stays known beside the page's words (`serverWords`),
// for the "Details" disclosure wherever the refusal is shown.
import { ownWords } from "../i18n";

const LIMIT = 200;
const server = new Map<string, string>();

/** Keeps `detail` as the server's words behind `words`; the oldest go past
 * LIMIT, so the page's memory stays bounded. */
function remember(words: string, detail: string): void {
  if (words === detail) return;
  server.delete(words);
  server.set(words, detail);
  if (server.size > LIMIT) server.delete(server.keys().next().value as string);
}

/** The server's own words behind the page's `words`, if they differ. */
export function serverWords(words: string): string | undefined {
  return server.get(words);
}

/** The placeholders of `text`, as t() fills them. */
function placeholders(text: string): string[] {
  return [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1] ?? "");
}

/** Refusal `code` with `params` in the page's words; `detail` when the page
 * has none for it. */
export function refusalWords(code: string, params: Readonly<Record<string, string>>, detail: string): string {
  const words = ownWords(`refusal.${code}`, detail, params);
  if (placeholders(words).length > 0) return detail;
  remember(words, detail);
  return words;
}

/** A 422's field error of kind `type` in the page's words; `said` (the
 * server's) for a kind it does not know. */
export function fieldWords(type: string, said: string): string {
  const words = ownWords(`validation.${type}`, said);
  remember(words, said);
  return words;
}

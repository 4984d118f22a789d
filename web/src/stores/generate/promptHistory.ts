// The prompts sent from this device, newest first: the last 50, each once
// (sending one again moves it to the top), kept in localStorage. The form
// reuses one with a click; the list can be searched by its words.
import { signal } from "@preact/signals";

export const HISTORY_SIZE = 50;
const KEY = "velmora.prompts";

/** `list` with `prompt` on top, once, cut to `size`; an empty prompt
 * changes nothing. */
export function remember(list: readonly string[], prompt: string, size = HISTORY_SIZE): string[] {
  const text = prompt.trim();
  if (text === "") return [...list];
  return [text, ...list.filter((p) => p !== text)].slice(0, size);
}

/** The prompts that hold every word of `query`, in any case and order. */
export function matching(list: readonly string[], query: string): string[] {
  const words = query.toLocaleLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return [...list];
  return list.filter((p) => {
    const text = p.toLocaleLowerCase();
    return words.every((w) => text.includes(w));
  });
}

/** The kept list as stored: only texts, at most `size` of them. */
export function parseKept(raw: string | null, size = HISTORY_SIZE): string[] {
  if (!raw) return [];
  try {
    const v: unknown = JSON.parse(raw);
    return Array.isArray(v) ? v.filter((p): p is string => typeof p === "string" && p.trim() !== "").slice(0, size) : [];
  } catch {
    return [];
  }
}

function stored(): string[] {
  try {
    return parseKept(localStorage.getItem(KEY));
  } catch {
    return [];
  }
}

/** This device's prompts, newest first. */
export const history = signal<readonly string[]>(typeof localStorage === "undefined" ? [] : stored());

/** Puts a sent prompt on top of the history. */
export function rememberPrompt(prompt: string): void {
  history.value = remember(history.value, prompt);
  try {
    localStorage.setItem(KEY, JSON.stringify(history.value));
  } catch {
    // A full or refused storage keeps the history for this page only.
  }
}

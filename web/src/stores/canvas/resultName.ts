// The name a generated picture takes as a layer: the first words of its
// prompt (its first line, at most four words and about 28 characters) and
// its seed, so that layers made from several runs tell apart.

const WORDS = 4;
const CHARS = 28;

/** "a red lighthouse at · 1234"; `fallback` stands for an empty prompt,
 * and a picture without a seed is named by its words alone. */
export function resultName(prompt: string | null, seed: number | null, fallback: string): string {
  const line = (prompt ?? "").split(/\r?\n/, 1)[0] ?? "";
  const words = line
    .trim()
    .split(/\s+/)
    .filter((w) => w !== "")
    .slice(0, WORDS);
  let head = "";
  for (const w of words) {
    const next = head === "" ? w : `${head} ${w}`;
    if (Array.from(next).length > CHARS) {
      if (head === "") head = Array.from(w).slice(0, CHARS).join("") + "…";
      break;
    }
    head = next;
  }
  const text = head === "" ? fallback : head;
  return seed === null ? text : `${text} · ${seed}`;
}

// Numbers, sizes and rates as people read them in the page's language: the
// one formatter of the page (t() formats its number parameters with it).
import { lang } from "./lang";
import { t } from "./index";

const UNITS = [
  { from: 1e9, key: "models.gb", digits: 2 },
  { from: 1e6, key: "models.mb", digits: 1 },
  { from: 1e3, key: "models.kb", digits: 0 },
] as const;

const numbers = new Map<number, Intl.NumberFormat>();
/** `n` with at most `digits` decimals, the page's decimal sign, no digit
 * grouping (a seed stays one word): "7,5" on the Russian page. */
export function formatNumber(n: number, digits = 6): string {
  let f = numbers.get(digits);
  if (!f) numbers.set(digits, (f = new Intl.NumberFormat(lang, { maximumFractionDigits: digits, useGrouping: false })));
  return f.format(n);
}
const number = formatNumber;

/** "4,27 ГБ", "19 КБ", "12 Б". */
export function bytes(n: number): string {
  const unit = UNITS.find((u) => n >= u.from);
  return unit ? t(unit.key, { n: number(n / unit.from, unit.digits) }) : t("models.bytes", { n: number(n, 0) });
}

/** "3,2 МБ/с". */
export function rate(bytesPerSecond: number): string {
  return t("models.per_second", { size: bytes(bytesPerSecond) });
}

/** Whole percent of `done` in `total`; null when the total is unknown. */
export function percent(done: number, total: number): number | null {
  return total > 0 ? Math.min(100, Math.floor((done / total) * 100)) : null;
}

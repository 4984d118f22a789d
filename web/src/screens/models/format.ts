// Sizes and rates as people read them: decimal units, the page's language.
import { lang, t } from "../../i18n";

const UNITS = [
  { from: 1e9, key: "models.gb", digits: 2 },
  { from: 1e6, key: "models.mb", digits: 1 },
  { from: 1e3, key: "models.kb", digits: 0 },
] as const;

const numbers = new Map<number, Intl.NumberFormat>();
function number(n: number, digits: number): string {
  let f = numbers.get(digits);
  if (!f) numbers.set(digits, (f = new Intl.NumberFormat(lang, { maximumFractionDigits: digits })));
  return f.format(n);
}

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

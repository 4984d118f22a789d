// A time of the server (seconds since the epoch) as the page's language writes it.
import { lang } from "../../i18n";

const format = new Intl.DateTimeFormat(lang, { dateStyle: "medium", timeStyle: "short" });

export const when = (seconds: number) => format.format(new Date(seconds * 1000));

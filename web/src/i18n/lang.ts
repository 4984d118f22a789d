// The page's language: the served page says lang="en" when the server's
// language is English; Russian otherwise (and outside a page, as in the
// unit tests).
export const lang: "ru" | "en" = typeof document !== "undefined" && document.documentElement.lang === "en" ? "en" : "ru";

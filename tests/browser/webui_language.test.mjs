// One language on each page: every screen, in Russian and in English (the
// language setting), with a refusal provoked on it, shows no word of the
// other language outside the data the server sends as names (model, file
// and workflow names) and a short list of names that are the same in both
// (Velmora Studio, LoRA, units...). Text nodes are read, and the accessible
// names, titles and placeholders; the server's own words behind a refusal's
// closed "Details" disclosure are not the page's. A second device (a
// tablet in a network namespace of its own, where one can be made) sends a
// wrong pairing code, and its pairing screen says the refusal in the
// page's language too.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, test } from "node:test";
import { makePeer, otherCode, startWithTablet } from "./peer.mjs";
import { engineOnline, untilEngineOnline, until } from "./server.mjs";
import { assertNoProblems, newPage, openStudio, SCREENS, setLanguage, startStudio } from "./webui.mjs";

const peer = makePeer();
if (peer.why) console.log(`# the pairing screen of a second device is not walked: ${peer.why}`);

// The studio listens beyond this PC when a tablet can reach it.
let studio, withTablet;
before(async () => {
  withTablet = peer.why ? null : await startWithTablet(peer);
  studio = withTablet?.studio ?? (await startStudio());
});
after(async () => {
  await (withTablet ?? studio)?.stop();
  if (!peer.why) peer.remove();
});

const CYRILLIC = /[А-Яа-яЁё]/;
const LATIN_TOKEN = /[A-Za-z0-9][A-Za-z0-9_+.-]*/g;
// Names the Russian page writes in Latin letters: the product, formats,
// units, keys and the outside tools and models it names.
const NAMES = new Set(
  `Velmora Studio Launcher LoRA LoRAs VRAM RAM GPU CPU GGUF FP8 FP16 BF16 INT8 NVFP4 GB MB KB px ms
   SD SDXL XL ControlNet Union ProMax Krea RAW Turbo FLUX Klein Base MOSS Image Qwen Qwen3 VL Hyper LCM
   Illustrious Hugging Face HF OpenRouter MCP Claude Code Desktop Codex JSON PNG JPEG WebP ZIP URL http https
   Base64 TextGenerate img2img RTX AMD Radeon Blackwell Comfy Org Alibaba Fun xinsir lllyasviel Edit
   Civitai kohya ss ai toolkit OneTrainer Ctrl Shift Alt Enter Esc V Z QR API ID Low`.split(/\s+/),
);
// A token of names, numbers, sizes and keys ("Qwen3-VL", "12B", "Shift+M").
const isName = (token) =>
  NAMES.has(token) || token.split(/[-_+.]/).every((part) => !part || NAMES.has(part) || /^\d+[A-Za-z]{0,2}$/.test(part) || /^[A-Z]$/.test(part));
// Texts either page writes as they are: each language's own name, the
// name the server gives a new project, and the query of the pairing link.
const PHRASES = ["Русский", "English", "Project N", "/?pair="];

// The strings the server sent that the page shows as names, not words of
// its own: every text of every JSON answer but refusals' and the texts
// the page says in its own words (descriptions, notes, GPU profiles).
const OWN_KEYS = new Set(["detail", "description", "note", "profiles", "profile_label", "profile_summary", "recommended_reason", "vram_note"]);
function collectNames(answers) {
  const names = new Set();
  const collect = (v, key) => {
    if (OWN_KEYS.has(key)) return;
    if (typeof v === "string") { if (v.trim()) names.add(v.trim()); }
    else if (Array.isArray(v)) v.forEach((x) => collect(x, ""));
    else if (v && typeof v === "object") for (const [k, x] of Object.entries(v)) collect(x, k);
  };
  for (const a of answers) { try { collect(JSON.parse(a), ""); } catch { /* not JSON */ } }
  return [...names].sort((a, b) => b.length - a.length);
}

// Every text the page shows or names: text nodes outside closed
// disclosures, and the accessible names, titles and placeholders.
const pageTexts = (page) => page.evaluate(() => {
  const out = [];
  const hidden = (el) => el.closest("script, style, noscript") || (el.closest("details:not([open])") && !el.closest("summary"));
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (n.parentElement && !hidden(n.parentElement) && n.textContent.trim()) out.push(n.textContent);
  }
  for (const el of document.body.querySelectorAll("[aria-label], [title], [placeholder], [alt]")) {
    if (hidden(el)) continue;
    for (const a of ["aria-label", "title", "placeholder", "alt"]) if (el.getAttribute(a)) out.push(el.getAttribute(a));
  }
  return out;
});

// The words of the other language on `page` (lang "ru" or "en"), with the
// server's names taken out first.
async function foreignWords(page, lang, answers) {
  await Promise.all(answers.reading);
  const names = collectNames(answers);
  const found = new Set();
  for (const text of await pageTexts(page)) {
    const rest = [...names, ...PHRASES].reduce((left, name) => left.split(name).join(" "), text);
    if (lang === "en") {
      if (CYRILLIC.test(rest)) found.add(text);
    } else {
      for (const token of rest.match(LATIN_TOKEN) ?? []) if (/[A-Za-z]/.test(token) && !isName(token)) found.add(`${token} in “${text}”`);
    }
  }
  return [...found];
}

// A page of the studio with the bodies of its JSON answers kept; `tablet`
// opens it on the second device, not paired.
async function openKept(path, tablet = false) {
  const page = tablet ? await newPage(withTablet.browser) : await openStudio(studio, path);
  if (tablet) await page.goto(withTablet.url(path));
  const answers = [];
  answers.reading = [];
  page.on("response", (r) => {
    if (!(r.headers()["content-type"] ?? "").includes("json")) return;
    answers.reading.push(r.text().then((t) => answers.push(t), () => {}));
  });
  await page.reload();
  return { page, answers };
}


// What each screen is asked so that it refuses, in the page's words.
const WORDS = {
  ru: { link: "Ссылка на картинку", add: "Добавить по ссылке", engine: "Адрес движка", save: "Сохранить",
        newProject: "Новый проект", name: "Название", create: "Создать", canvas: "Холст проекта", fast: "Быстрый режим", strength: "0,65",
        pairing: "Подключение устройства", code: "Код подключения", pair: "Подключить" },
  en: { link: "Link to a picture", add: "Add from link", engine: "Engine address", save: "Save",
        newProject: "New project", name: "Name", create: "Create", canvas: "Canvas of project", fast: "Fast mode", strength: "0.65",
        pairing: "Pair this device", code: "Pairing code", pair: "Pair" },
};
const PROVOKE = {
  // A link to a picture on this PC is refused before it is fetched.
  library: async (page, w, localLink) => {
    await page.getByRole("textbox", { name: w.link }).fill(localLink);
    await page.getByRole("button", { name: w.add }).click();
    await page.getByRole("alert").first().waitFor();
  },
  // An engine address that is no text (the request changed on its way)
  // is refused at its field.
  settings: async (page, w) => {
    await page.route(studio.server.base + "/api/settings", (route) =>
      route.continue({ postData: JSON.stringify({ ...JSON.parse(route.request().postData() ?? "{}"), comfy_url: 8188 }) }));
    await page.getByRole("textbox", { name: w.engine }).fill(studio.engine.url + "/");
    await page.getByRole("button", { name: w.save }).click();
    await page.locator('[aria-invalid="true"]').first().waitFor();
  },
};

for (const lang of ["ru", "en"]) {
  test(`every screen in ${lang === "ru" ? "Russian" : "English"} speaks only its language, refusals too`, async (t) => {
    await setLanguage(studio.server, lang);
    t.after(() => setLanguage(studio.server, "ru"));
    const served = createServer((_, res) => res.writeHead(200, { "Content-Type": "image/png" }).end("x"));
    await new Promise((r) => served.listen(0, "127.0.0.1", r));
    t.after(() => served.close());
    const localLink = `http://127.0.0.1:${served.address().port}/cat.png`;
    const w = WORDS[lang];
    const problems = [];
    for (const screen of SCREENS) {
      const { page, answers } = await openKept(`/?view=${screen.view}`);
      await page.getByRole("heading", { level: 1, name: screen[lang] }).waitFor();
      await page.waitForLoadState("networkidle");
      await PROVOKE[screen.view]?.(page, w, localLink);
      for (const word of await foreignWords(page, lang, answers)) problems.push(`${screen.view}: ${word}`);
      await page.context().close();
    }
    // A project's canvas with its panels; the live brush's strength is
    // written as the page's language writes numbers.
    {
      const { page, answers } = await openKept("/");
      const form = page.getByRole("form", { name: w.newProject });
      await form.getByRole("textbox", { name: w.name }).fill(`Words ${lang}`);
      await form.getByRole("button", { name: w.create }).click();
      await page.getByRole("img", { name: `${w.canvas} Words ${lang}` }).waitFor();
      await page.getByRole("region", { name: w.fast }).getByText(w.strength, { exact: true }).waitFor();
      await page.waitForLoadState("networkidle");
      for (const word of await foreignWords(page, lang, answers)) problems.push(`canvas: ${word}`);
      await page.context().close();
    }
    // The second device's pairing screen, with a wrong code refused.
    if (withTablet) {
      const { page, answers } = await openKept("/", true);
      await page.getByRole("heading", { level: 1, name: w.pairing }).waitFor();
      const { code } = await (await fetch(studio.server.base + "/api/pair/info")).json();
      await page.getByRole("textbox", { name: w.code }).fill(otherCode(code));
      await page.getByRole("button", { name: w.pair }).click();
      await page.getByRole("alert").waitFor();
      for (const word of await foreignWords(page, lang, answers)) problems.push(`pairing: ${word}`);
      await page.context().close();
    }
    // With the engine gone, the screens that need it refuse in words.
    await studio.engine.stop();
    t.after(async () => {
      await studio.engine.start();
      await untilEngineOnline(studio.server);
    });
    await until(async () => !(await engineOnline(studio.server)), "the engine offline");
    for (const view of ["generate", "models", "projects"]) {
      const { page, answers } = await openKept(`/?view=${view}`);
      await page.waitForLoadState("networkidle");
      for (const word of await foreignWords(page, lang, answers)) problems.push(`${view}, engine offline: ${word}`);
      await page.context().close();
    }
    assert.deepEqual(problems, []);
  });
}

test("a refusal shows the page's words, and the server's own behind the Details disclosure", async () => {
  await setLanguage(studio.server, "en");
  try {
    const { page } = await openKept("/?view=library");
    const served = createServer((_, res) => res.writeHead(200).end());
    await new Promise((r) => served.listen(0, "127.0.0.1", r));
    await page.getByRole("textbox", { name: "Link to a picture" }).fill(`http://127.0.0.1:${served.address().port}/a.png`);
    await page.getByRole("button", { name: "Add from link" }).click();
    const alert = page.getByRole("alert").filter({ hasText: "The link points to a forbidden address" });
    await alert.waitFor();
    await alert.getByText("Details").click();
    await alert.getByText("Forbidden target address").waitFor();
    served.close();
    assertNoProblems(page, 403);
    await page.context().close();
  } finally {
    await setLanguage(studio.server, "ru");
  }
});

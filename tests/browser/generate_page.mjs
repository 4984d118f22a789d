// The generate screen as the browser tests drive it.
import { openStudio } from "./webui.mjs";

// The generate screen of `studio` at `viewport`, with its SDXL form and its
// results beside it.
export async function openGenerate(studio, viewport = { width: 1280, height: 800 }) {
  const page = await openStudio(studio, "/?view=generate", { viewport });
  const form = page.getByRole("form", { name: "SDXL" });
  await form.waitFor();
  return { page, form, results: page.getByRole("region", { name: "Результаты" }) };
}

// Sends `form` with `prompt` for `count` pictures.
export async function generate(form, prompt, count = 1) {
  await form.getByRole("textbox", { name: "Запрос" }).fill(prompt);
  await form.getByRole("spinbutton", { name: "Количество" }).fill(String(count));
  await form.getByRole("button", { name: "Сгенерировать" }).click();
}

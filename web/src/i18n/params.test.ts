import assert from "node:assert/strict";
import { test } from "node:test";
import { paramName } from "./params";

test("a parameter the page knows by key has the page's name; the server's label names the rest", () => {
  const cases: [string, string | undefined, string][] = [
    ["prompt", "Prompt", "Запрос"],
    ["seed", "Seed", "Сид"],
    ["denoise", "Сила изменения", "Сила изменения"],
    ["model", "Версия модели", "Версия модели"],
    ["image:canvas", "Canvas", "Холст"],
    ["image_latent", undefined, "Картинка как основа"],
    ["exact_size", undefined, "Точный размер"],
    ["masked", undefined, "С маской"],
    ["w:12.upscale_by", "Upscale factor", "Upscale factor"],
    ["fix:3.vae_name", undefined, "vae name"],
    ["constructor", undefined, "constructor"],
  ];
  for (const [key, label, name] of cases) assert.equal(paramName(key, label), name, key);
});

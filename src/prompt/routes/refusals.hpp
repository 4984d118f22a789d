// The refusals of the prompt assistant's routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::prompt {

// The readiness record's, given before any route runs the model (after
// comfy::ENGINE_NOT_CONNECTED).
VELMORA_REFUSAL(
    MODEL_NOT_DOWNLOADED, 422,
    "Сначала скачайте модель Qwen3-VL 4B: кнопка «Скачать модель Qwen3-VL 4B» рядом с помощником");
VELMORA_REFUSAL(NODE_MISSING, 422, "Обновите движок генерации: нужен узел TextGenerate");

VELMORA_REFUSAL(NO_PROMPT_TEXT, 422, "Введите текст промпта");
VELMORA_REFUSAL(UNKNOWN_MODE, 422, "Неизвестный режим");
// The plain assist answers with this status. In the stream it is thrown after the response has
// begun, so there it reaches the client as an error frame.
VELMORA_REFUSAL(NO_TEXT_ANSWER, 500, "Модель не вернула текст");

VELMORA_REFUSAL(NO_IMAGE_FILE, 422, "Файл изображения не передан");
VELMORA_REFUSAL(NOT_IN_LIBRARY, 404, "Изображение не найдено в библиотеке");
VELMORA_REFUSAL(NO_IMAGE_GIVEN, 422, "Передайте файл или ссылку на изображение");
// `web_picture` passes the remote site's status as the only parameter; the status of this answer
// stays 400 whatever the site returned.
VELMORA_REFUSAL(IMAGE_LOAD_FAILED, 400, "Не удалось загрузить изображение (<status>)");
// Covers an empty upload or file as well as a data address that decodes to nothing.
VELMORA_REFUSAL(EMPTY_IMAGE, 422, "Пустой файл изображения");
VELMORA_REFUSAL(IMAGE_UNREADABLE, 400, "Не удалось прочитать изображение: <reason>");
VELMORA_REFUSAL(NO_DESCRIPTION, 500, "Модель не вернула описание");

}  // namespace velmora::prompt

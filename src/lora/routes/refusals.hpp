// The refusals of the LoRA dataset routes and the MCP endpoint.
#pragma once

#include "net/refusal.hpp"

namespace velmora::lora {

// Each entry pairs a constant with an HTTP status and a text whose names in angle brackets stand
// for values given at the throw. The handlers throw them through net::HttpError, as with {id} for
// IMAGE_NOT_IN_SET. The route registration lists the same constants among the documented answers,
// so a status or text changed here changes both.
VELMORA_REFUSAL(MCP_ONLY_THIS_PC, 403, "MCP is only open on this PC");

// The store's limits and rules (LoraError), with the limit read from its constant.
VELMORA_REFUSAL(TOO_MANY_IMAGES, 422, "В датасете может быть не больше <limit> картинок, а стало бы <count>");
VELMORA_REFUSAL(FILE_TOO_LARGE, 413, "Файл «<name>» больше <limit> МБ");
VELMORA_REFUSAL(UNREADABLE_PICTURE, 400, "Не удалось прочитать картинку «<name>»: <reason>");
VELMORA_REFUSAL(CAPTION_TOO_LONG, 422, "Подпись картинки <id> длиннее <limit> символов");
VELMORA_REFUSAL(IMAGE_NOT_IN_SET, 404, "Картинки <id> нет в датасете");
VELMORA_REFUSAL(UNKNOWN_MODEL_FAMILY, 422, "Неизвестное семейство моделей: <family>");
VELMORA_REFUSAL(BAD_SETTING, 422, "Недопустимое значение «<key>»: <rule>");

VELMORA_REFUSAL(NO_PICTURES_GIVEN, 422, "Передайте файлы картинок или library_ids");
VELMORA_REFUSAL(LIBRARY_PICTURE_MISSING, 404, "Картинки <id> нет в библиотеке");
VELMORA_REFUSAL(DATASET_EMPTY, 422, "В датасете нет картинок");
VELMORA_REFUSAL(PICTURES_UNCAPTIONED, 422,
                "Без подписи <count> из <total> картинок: подпишите их или выгрузите без require_captions");

// 409 because the request may be valid and only comes too early: lora_caption throws it while a
// caption task runs.
VELMORA_REFUSAL(CAPTION_RUNNING, 409, "Подписи уже делаются");
VELMORA_REFUSAL(CLEAN_RUNNING, 409, "Очистка уже идёт");
// Also thrown when the ids asked for all have captions and overwrite is off.
VELMORA_REFUSAL(NOTHING_TO_CAPTION, 422, "Нет картинок без подписи");
VELMORA_REFUSAL(NOTHING_TO_CLEAN, 422, "Выберите картинки для очистки");
VELMORA_REFUSAL(UNKNOWN_EDIT_MODEL, 404, "Эта модель не умеет править картинки: <model>");
VELMORA_REFUSAL(EDIT_MODEL_MISSING, 422, "Сначала скачайте модель <name>");
VELMORA_REFUSAL(EDIT_NOT_SUPPORTED, 422,
                "Движок генерации не умеет править картинки моделью <name>: обновите его");
VELMORA_REFUSAL(NO_OPENROUTER_TOKEN, 422, "Сначала введите ключ OpenRouter в настройках");

}  // namespace velmora::lora

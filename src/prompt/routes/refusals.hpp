// The refusals of the prompt assistant's routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::prompt {

// The readiness record's, given before any route runs the model (after
// comfy::ENGINE_NOT_CONNECTED).
inline constexpr net::Refusal MODEL_NOT_DOWNLOADED{
    422, "Сначала скачайте модель Qwen3-VL 4B (Настройки → Датасет для LoRA или Krea 2)"};
inline constexpr net::Refusal NODE_MISSING{422, "Обновите движок генерации: нужен узел TextGenerate"};

inline constexpr net::Refusal NO_PROMPT_TEXT{422, "Введите текст промпта"};
inline constexpr net::Refusal UNKNOWN_MODE{422, "Неизвестный режим"};
inline constexpr net::Refusal NO_TEXT_ANSWER{500, "Модель не вернула текст"};

inline constexpr net::Refusal NO_IMAGE_FILE{422, "Файл изображения не передан"};
inline constexpr net::Refusal NOT_IN_LIBRARY{404, "Изображение не найдено в библиотеке"};
inline constexpr net::Refusal NO_IMAGE_GIVEN{422, "Передайте файл или ссылку на изображение"};
inline constexpr net::Refusal IMAGE_LOAD_FAILED{400, "Не удалось загрузить изображение (<status>)"};
inline constexpr net::Refusal EMPTY_IMAGE{422, "Пустой файл изображения"};
inline constexpr net::Refusal IMAGE_UNREADABLE{400, "Не удалось прочитать изображение: <reason>"};
inline constexpr net::Refusal NO_DESCRIPTION{500, "Модель не вернула описание"};

}  // namespace velmora::prompt

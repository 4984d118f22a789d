// The refusals of the LoRA dataset routes and the MCP endpoint.
#pragma once

#include "net/refusal.hpp"

namespace velmora::lora {

inline constexpr net::Refusal MCP_ONLY_THIS_PC{403, "MCP is only open on this PC"};

// The store's limits and rules (LoraError), with the limit read from its constant.
inline constexpr net::Refusal TOO_MANY_IMAGES{
    422, "В датасете может быть не больше <limit> картинок, а стало бы <count>"};
inline constexpr net::Refusal IMAGE_TOO_LARGE{413, "Файл «<name>» больше <limit> МБ"};
inline constexpr net::Refusal NOT_AN_IMAGE{400, "Не удалось прочитать картинку «<name>»: <reason>"};
inline constexpr net::Refusal CAPTION_TOO_LONG{422, "Подпись картинки <id> длиннее <limit> символов"};
inline constexpr net::Refusal IMAGE_NOT_IN_SET{404, "Картинки <id> нет в датасете"};
inline constexpr net::Refusal UNKNOWN_FAMILY{422, "Неизвестное семейство моделей: <family>"};
inline constexpr net::Refusal BAD_SETTING{422, "Недопустимое значение «<key>»: <rule>"};

inline constexpr net::Refusal NO_PICTURES_GIVEN{422, "Передайте файлы картинок или library_ids"};
inline constexpr net::Refusal NOT_IN_LIBRARY{404, "Картинки <id> нет в библиотеке"};
inline constexpr net::Refusal DATASET_EMPTY{422, "В датасете нет картинок"};
inline constexpr net::Refusal PICTURES_UNCAPTIONED{
    422, "Без подписи <count> из <total> картинок: подпишите их или выгрузите без require_captions"};

inline constexpr net::Refusal CAPTION_RUNNING{409, "Подписи уже делаются"};
inline constexpr net::Refusal CLEAN_RUNNING{409, "Очистка уже идёт"};
inline constexpr net::Refusal NOTHING_TO_CAPTION{422, "Нет картинок без подписи"};
inline constexpr net::Refusal NOTHING_TO_CLEAN{422, "Выберите картинки для очистки"};
inline constexpr net::Refusal UNKNOWN_EDIT_MODEL{404, "Эта модель не умеет править картинки: <model>"};
inline constexpr net::Refusal EDIT_MODEL_MISSING{422, "Сначала скачайте модель <name>"};
inline constexpr net::Refusal EDIT_NOT_SUPPORTED{
    422, "Движок генерации не умеет править картинки моделью <name>: обновите его"};
inline constexpr net::Refusal NO_OPENROUTER_TOKEN{422, "Сначала введите ключ OpenRouter в настройках"};

}  // namespace velmora::lora

// The refusals of the catalog routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::catalog {

// Declared by the two routes that take a preset id, install and styles.
VELMORA_REFUSAL(UNKNOWN_MODEL, 404, "Unknown model");
VELMORA_REFUSAL(
    GATED_WITHOUT_TOKEN, 422,
    "Эта модель закрыта лицензией: примите её на Hugging Face и вставьте токен в менеджере моделей");
VELMORA_REFUSAL(NAMES_NOT_A_LIST, 400, "names must be a list of file names");
VELMORA_REFUSAL(
    UNKNOWN_PART_SOURCE, 404,
    "Источник для докачки этого файла неизвестен — удалите остаток или скачайте по ссылке заново");
// Declared by resume-part; install has GATED_WITHOUT_TOKEN for a gated file. Both use status 422,
// so a client cannot tell them apart by status.
VELMORA_REFUSAL(HF_TOKEN_NEEDED, 422, "Нужен токен Hugging Face в настройках менеджера моделей");
VELMORA_REFUSAL(BAD_PART_KEY, 400, "Bad part key");
VELMORA_REFUSAL(PART_NOT_FOUND, 404, "Файл .part не найден");
VELMORA_REFUSAL(KEYS_NOT_A_LIST, 400, "keys must be a list of embedding ids");

}  // namespace velmora::catalog

// The refusals of the catalog routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::catalog {

inline constexpr net::Refusal UNKNOWN_MODEL{404, "Unknown model"};
inline constexpr net::Refusal GATED_WITHOUT_TOKEN{
    422, "Эта модель закрыта лицензией: примите её на Hugging Face и вставьте токен в менеджере моделей"};
inline constexpr net::Refusal NAMES_NOT_A_LIST{400, "names must be a list of file names"};
inline constexpr net::Refusal UNKNOWN_PART_SOURCE{
    404, "Источник для докачки этого файла неизвестен — удалите остаток или скачайте по ссылке заново"};
inline constexpr net::Refusal HF_TOKEN_NEEDED{422, "Нужен токен Hugging Face в настройках менеджера моделей"};
inline constexpr net::Refusal BAD_PART_KEY{400, "Bad part key"};
inline constexpr net::Refusal PART_NOT_FOUND{404, "Файл .part не найден"};
inline constexpr net::Refusal KEYS_NOT_A_LIST{400, "keys must be a list of embedding ids"};

}  // namespace velmora::catalog

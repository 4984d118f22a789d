// The refusals of the control routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::controls {

inline constexpr net::Refusal NO_PREPROCESSOR{404, "Препроцессор для «<type>» не найден"};
inline constexpr net::Refusal NOT_BASE64{422, "Изображение для предпросмотра не в формате Base64"};
inline constexpr net::Refusal NO_PICTURE{422, "Нет изображения для предпросмотра"};
inline constexpr net::Refusal PICTURE_NOT_FOUND{404, "Изображение не найдено"};
inline constexpr net::Refusal PICTURE_UNREADABLE{422, "Не удалось прочитать изображение: <the reason>"};
// Declared with MAX_PREVIEW_SIDE in its first two places.
inline constexpr net::Refusal PICTURE_TOO_LARGE{
    422, "Изображение для предпросмотра больше <max> × <max> пикселей: <width> × <height>"};
inline constexpr net::Refusal NO_OUTPUT{500, "Препроцессор не вернул изображение"};
inline constexpr net::Refusal NO_KIT{404, "У этой модели нет ControlNet"};
inline constexpr net::Refusal PREPROCESSOR_REQUIRED{400, "preprocessor is required"};
inline constexpr net::Refusal UNKNOWN_PACK{404, "Unknown node pack"};
inline constexpr net::Refusal NO_ENGINE_FOLDER{500, "Не найдена папка движка генерации"};
inline constexpr net::Refusal NODES_NOT_INSTALLED{500,
                                                  "Не удалось установить узлы: <the end of git's output>"};

}  // namespace velmora::controls

// The refusals of the control routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::controls {

// Names in angle brackets are places filled in order from the list given with the throw.
VELMORA_REFUSAL(NO_PREPROCESSOR, 404, "Препроцессор для «<type>» не найден");
VELMORA_REFUSAL(NOT_BASE64, 422, "Изображение для предпросмотра не в формате Base64");
// Neither inline data nor a "library:" source was given.
VELMORA_REFUSAL(NO_PREVIEW_PICTURE, 422, "Нет изображения для предпросмотра");
// The library has no path for the item, or its file gave no bytes.
VELMORA_REFUSAL(PICTURE_NOT_FOUND, 404, "Изображение не найдено");
VELMORA_REFUSAL(PICTURE_UNREADABLE, 422, "Не удалось прочитать изображение: <the reason>");
// Declared with MAX_PREVIEW_SIDE in its first two places.
VELMORA_REFUSAL(PICTURE_TOO_LARGE, 422,
                "Изображение для предпросмотра больше <max> × <max> пикселей: <width> × <height>");
VELMORA_REFUSAL(NO_OUTPUT, 500, "Препроцессор не вернул изображение");
// Also the answer for a missing or unknown preset.
VELMORA_REFUSAL(NO_KIT, 404, "У этой модели нет ControlNet");
VELMORA_REFUSAL(PREPROCESSOR_REQUIRED, 400, "preprocessor is required");
VELMORA_REFUSAL(UNKNOWN_PACK, 404, "Unknown node pack");
VELMORA_REFUSAL(NO_ENGINE_FOLDER, 500, "Не найдена папка движка генерации");
// The output is cut to its last GIT_OUTPUT_CHARS characters.
VELMORA_REFUSAL(NODES_NOT_INSTALLED, 500, "Не удалось установить узлы: <the end of git's output>");

}  // namespace velmora::controls

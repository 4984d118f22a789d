// The refusals of the model manager routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::model_index {

inline constexpr net::Refusal UNKNOWN_FILE{404, "Файл модели не найден"};
inline constexpr net::Refusal FILE_GONE{404, "Файл уже удалён с диска"};
inline constexpr net::Refusal FILE_NOT_ON_DISK{404, "Файл не найден на диске"};
inline constexpr net::Refusal DELETE_FAILED{500, "Не удалось удалить файл: <the system's error>"};
inline constexpr net::Refusal READ_FAILED{500, "Не удалось прочитать файл: <the system's error>"};
inline constexpr net::Refusal KEYS_REQUIRED{400, "keys is required"};
inline constexpr net::Refusal INVALID_MOVE{400, "Invalid key or target_folder"};
inline constexpr net::Refusal NO_FOLDER{500, "В Velmora не найдена папка «<folder>»"};
inline constexpr net::Refusal TAKEN{409, "В папке <folder> уже есть <name>"};
inline constexpr net::Refusal SIZE_NOT_INTEGER{400, "size must be an integer"};
inline constexpr net::Refusal UNKNOWN_FAMILY{400, "Unknown family"};
inline constexpr net::Refusal FAMILIES_NOT_A_LIST{400, "compat_families must be a list"};
inline constexpr net::Refusal UNKNOWN_MODEL_FOLDER{404, "Unknown model folder"};
inline constexpr net::Refusal UNKNOWN_MODEL_KIND{400, "Unknown model kind"};
inline constexpr net::Refusal NO_SUCH_LORA{404, "No such LoRA"};
inline constexpr net::Refusal NOT_A_PICTURE{422, "Не картинка: <the image library's error>"};
inline constexpr net::Refusal NO_PREVIEW{404, "No preview"};
inline constexpr net::Refusal NOT_A_MODEL_FILE{
    422, "Нужен файл модели: .safetensors, .gguf, .ckpt, .pt, .pth, .bin, .onnx, .torchscript"};
inline constexpr net::Refusal UNRECOGNISED_FILE{422, "Velmora не узнал этот файл — выберите тип вручную"};
inline constexpr net::Refusal NO_DISK_SPACE{
    413, "Недостаточно места на диске для «<name>»: нужно <n> ГБ, свободно <n> ГБ"};
// When the free space cannot be measured after the disk filled up.
inline constexpr net::Refusal DISK_FULL{413, "Недостаточно места на диске для «<name>»"};
inline constexpr net::Refusal HTTPS_NEEDED{422, "Нужна ссылка https для файлов этого формата"};

// Texts the services refuse with (the index's favourites, a link's file
// name), answered as they are.
inline constexpr net::Refusal BAD_FAVORITE{400, "bad family or kind"};
inline constexpr net::Refusal NO_NAME_IN_LINK{422, "Не видно имени файла в ссылке: укажите его"};
inline constexpr net::Refusal BAD_FILE_NAME{422, "Плохое имя файла"};
inline constexpr net::Refusal HTTP_LINK_NEEDED{422, "Нужна ссылка http(s)"};

}  // namespace velmora::model_index

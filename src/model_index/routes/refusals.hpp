// The refusals of the model manager routes.
#pragma once

#include "net/refusal.hpp"

namespace velmora::model_index {

// Each entry has a name, an HTTP status and a text. Lookup answers this one both for a key missing
// from the index and for a file reported missing while it is hashed.
VELMORA_REFUSAL(UNKNOWN_FILE, 404, "Файл модели не найден");
VELMORA_REFUSAL(FILE_GONE, 404, "Файл уже удалён с диска");
VELMORA_REFUSAL(FILE_NOT_ON_DISK, 404, "Файл не найден на диске");
VELMORA_REFUSAL(DELETE_FAILED, 500, "Не удалось удалить файл: <the system's error>");
// The part in angle brackets is a slot filled where the refusal is thrown; lookup_model_meta puts
// the system's message there.
VELMORA_REFUSAL(READ_FAILED, 500, "Не удалось прочитать файл: <the system's error>");
VELMORA_REFUSAL(KEYS_REQUIRED, 400, "keys is required");
VELMORA_REFUSAL(INVALID_MOVE, 400, "Invalid key or target_folder");
VELMORA_REFUSAL(NO_FOLDER, 500, "В Velmora не найдена папка «<folder>»");
VELMORA_REFUSAL(TAKEN, 409, "В папке <folder> уже есть <name>");
VELMORA_REFUSAL(SIZE_NOT_INTEGER, 400, "size must be an integer");
// Null and an empty text do not lead here, since they clear the family.
VELMORA_REFUSAL(UNKNOWN_FAMILY, 400, "Unknown family");
VELMORA_REFUSAL(FAMILIES_NOT_A_LIST, 400, "compat_families must be a list");
VELMORA_REFUSAL(UNKNOWN_MODEL_FOLDER, 404, "Unknown model folder");
VELMORA_REFUSAL(UNKNOWN_MODEL_KIND, 400, "Unknown model kind");
VELMORA_REFUSAL(NO_SUCH_LORA, 404, "No such LoRA");
VELMORA_REFUSAL(NOT_A_PICTURE, 422, "Не картинка: <the image library's error>");
// Covers an unknown LoRA, a record without a picture and a picture no longer on disk.
VELMORA_REFUSAL(NO_PREVIEW, 404, "No preview");
VELMORA_REFUSAL(NOT_A_MODEL_FILE, 422,
                "Нужен файл модели: .safetensors, .gguf, .ckpt, .pt, .pth, .bin, .onnx, .torchscript");
VELMORA_REFUSAL(UNRECOGNISED_FILE, 422, "Velmora не узнал этот файл — выберите тип вручную");
VELMORA_REFUSAL(NO_DISK_SPACE, 413,
                "Недостаточно места на диске для «<name>»: нужно <n> ГБ, свободно <n> ГБ");
// When the free space cannot be measured after the disk filled up.
VELMORA_REFUSAL(DISK_FULL, 413, "Недостаточно места на диске для «<name>»");
VELMORA_REFUSAL(HTTPS_NEEDED, 422, "Нужна ссылка https для файлов этого формата");

// Texts the services refuse with (the index's favourites, a link's file
// name), answered as they are.
VELMORA_REFUSAL(BAD_FAVORITE, 400, "bad family or kind");
// add_custom_model throws HTTP_LINK_NEEDED with the service's own wording for whatever
// file_from_url rejects. This entry and the next document such texts, so their status has to stay
// equal to that one's.
VELMORA_REFUSAL(NO_NAME_IN_LINK, 422, "Не видно имени файла в ссылке: укажите его");
VELMORA_REFUSAL(BAD_FILE_NAME, 422, "Плохое имя файла");
VELMORA_REFUSAL(HTTP_LINK_NEEDED, 422, "Нужна ссылка http(s)");

}  // namespace velmora::model_index

// Refusals of routes that fetch a preprocessor's weights before using it:
// a control preview and a generate request with control units.
#pragma once

#include "net/refusal.hpp"

namespace velmora::controls {

VELMORA_REFUSAL(PREPROCESSOR_DOWNLOAD_FAILED, 400, "Не удалось скачать препроцессор: <the download's error>");
// A control unit's value that is no number (ControlValueError's text).
VELMORA_REFUSAL(CONTROL_VALUE_NOT_NUMBER, 422, "Контроль <n>: «<key>» должно быть числом");

}  // namespace velmora::controls

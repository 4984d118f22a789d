// Standard Base64 with padding (Python's base64.b64encode).
#pragma once

#include <string>
#include <string_view>

namespace velmora {

std::string base64_encode(std::string_view raw);

// Python's base64.b64decode: characters outside the alphabet are skipped;
// missing padding throws ValueError("Incorrect padding").
std::string base64_decode_lenient(std::string_view text);

}  // namespace velmora

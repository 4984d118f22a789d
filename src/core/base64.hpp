// Standard Base64 with padding (Python's base64.b64encode and b64decode).
#pragma once

#include <string>
#include <string_view>

namespace velmora {

std::string base64_encode(std::string_view raw);

// Python's base64.b64decode without validation: characters outside the
// standard alphabet are skipped, padding ends a group. Throws
// std::invalid_argument("Incorrect padding") when the characters left do not
// make whole groups.
std::string base64_decode(std::string_view text);

}  // namespace velmora

// Standard Base64 with padding (Python's base64.b64encode).
#pragma once

#include <string>
#include <string_view>

namespace velmora {

std::string base64_encode(std::string_view raw);

}  // namespace velmora

// Decoding of outside bytes as UTF-8 with replacement, as Python's
// bytes.decode("utf-8", "replace") does it.
#pragma once

#include <string>
#include <string_view>

namespace velmora::model_header::detail {

// Well-formed sequences are kept; each maximal ill-formed subpart (a byte that
// cannot start a sequence, or the valid start of a sequence cut short) becomes
// one U+FFFD. Surrogates and code points above U+10FFFF are ill-formed.
std::string decode_utf8_replace(std::string_view bytes);

}  // namespace velmora::model_header::detail

// Random identifiers from the operating system's secure random source.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// `digits` lower-case hexadecimal digits (`digits` may be odd).
std::string random_hex(std::size_t digits);
// Whether `text` has the form random_hex(digits) gives: `digits` lower-case
// hexadecimal digits.
bool is_random_hex(std::string_view text, std::size_t digits);
// A random UUID version 4 in its canonical 36-character form.
std::string uuid4();
// `n` secure random bytes.
std::string random_bytes(std::size_t n);
// `nbytes` secure random bytes as URL-safe Base64 without padding (Python's
// secrets.token_urlsafe): tokens for cookies and files.
std::string token_urlsafe(std::size_t nbytes);

}  // namespace velmora

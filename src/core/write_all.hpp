// All of a buffer written to a file descriptor.
#pragma once

#include <string_view>
#include <system_error>

namespace velmora {

// Writes every byte of `data` to `fd`, again after a write that a signal
// interrupted or that took only part; the error of the first write that
// failed, none when all went.
std::error_code write_all(int fd, std::string_view data);

}  // namespace velmora

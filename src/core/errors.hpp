// Text of an error caught as an exception_ptr, for log lines.
#pragma once

#include <exception>
#include <string>

namespace velmora {

// The error's what() text; "unknown error" for a thrown non-exception.
std::string describe_error(const std::exception_ptr& error);

}  // namespace velmora

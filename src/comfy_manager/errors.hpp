#pragma once

#include <stdexcept>

namespace velmora::comfy_manager {

// A failure of an install step; its text is what the user sees.
class ComfyManagerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace velmora::comfy_manager

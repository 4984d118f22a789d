// The API description's schema of a job's public form, for the routes that
// answer one, and of the hexadecimal ids that jobs and their results carry.
#pragma once

#include "core/json.hpp"

#include <string_view>

namespace velmora::jobs {

// A text of `digits` lower-case hexadecimal digits.
Json hex_id(int digits, std::string_view description);

// Job::public_().
Json job_schema();

}  // namespace velmora::jobs

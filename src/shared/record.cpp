/*
 * Reads members of stored JSON without throwing on a missing one, and counts revisions up with a
 * check against overflow.
 */
#include "shared/record.hpp"

#include "shared/errors.hpp"

#include <limits>

namespace velmora::shared {

std::int64_t stored_rev(const Json& record) {
    // A number held as a double, such as 3.0, is no int64 and gives 0.
    const Json& rev = member(record, "rev");
    return rev.is_int64() ? rev.get_int64() : 0;
}

std::int64_t next_rev(std::int64_t rev) {
    if (rev == std::numeric_limits<std::int64_t>::max()) throw ShapeError("revision out of range");
    return rev + 1;
}

const Json& member(const JsonObject& obj, std::string_view key) {
    // Static, so the reference returned for a missing member stays valid after the call.
    static const Json null_value;
    const Json* found = obj.if_contains(key);
    return found ? *found : null_value;
}

const Json& member(const Json& v, std::string_view key) {
    static const Json null_value;
    return v.is_object() ? member(v.get_object(), key) : null_value;
}

}  // namespace velmora::shared

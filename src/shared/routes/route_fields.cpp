/*
 * Turns loosely typed body members into plain values for the store. The readers are independent
 * and keep no state; origin_of accepts every kind of value, while keys_of and base_rev_of refuse
 * some by throwing, so a handler gets either a usable value or no return at all.
 */
#include "shared/routes/route_fields.hpp"

#include "core/py.hpp"
#include "net/http_error.hpp"
#include "shared/routes/refusals.hpp"

namespace velmora::shared {
namespace {

// Byte length of the UTF-8 sequence a lead byte starts (the text is valid).
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

}  // namespace

std::string origin_of(const Json& v, std::string_view def) {
    if (!truthy(v)) return std::string(def);
    if (v.is_string()) return std::string(v.get_string());
    return py_str(v);
}

std::vector<std::string> keys_of(const Json& v, std::size_t limit) {
    std::vector<std::string> keys;
    if (!truthy(v)) return keys;
    if (v.is_array()) {
        for (const Json& item : v.get_array()) {
            // Tested before each push, so with a limit of 512 the 513th item is never converted.
            if (keys.size() == limit) break;
            keys.push_back(item.is_string() ? std::string(item.get_string()) : py_str(item));
        }
    } else if (v.is_string()) {
        const std::string_view s = v.get_string();
        for (std::size_t i = 0; i < s.size() && keys.size() < limit;) {
            // The minimum keeps a sequence cut off at the end inside the text. "é1" is three bytes
            // and gives two keys, of 2 bytes and 1 byte.
            const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(s[i])), s.size() - i);
            keys.emplace_back(s.substr(i, n));
            i += n;
        }
    } else if (v.is_object()) {
        for (const auto& member : v.get_object()) {
            if (keys.size() == limit) break;
            keys.emplace_back(member.key());
        }
    } else {
        // A number other than 0, or true: answered like any body field of
        // the wrong kind.
        throw net::RequestValidationError(
            {net::ValidationIssue{JsonArray{"body", "keys"}, "Input should be a valid list", "list_type"}});
    }
    return keys;
}

std::optional<std::int64_t> base_rev_of(const Json& v) {
    if (v.is_null()) return std::nullopt;
    // The value must be held as an int64; a double is refused even when it is whole.
    if (v.is_int64()) return v.get_int64();
    throw net::HttpError(INVALID_BASE_REV);
}

}  // namespace velmora::shared

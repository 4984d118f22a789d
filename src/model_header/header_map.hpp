// Pieces of the header map that the rules share: limits, shapes, metadata and
// element counting. Internal to model_header (and its tests).
#pragma once

#include "model_header/model_header.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::model_header::detail {

inline constexpr std::uint64_t MAX_HEADER_BYTES = 200'000'000;
inline constexpr std::size_t MAX_HEADER_DEPTH = 64;
inline constexpr std::int64_t MAX_COUNT = std::numeric_limits<std::int64_t>::max();

// The tensor's shape as a new list; empty when `key` is missing, its entry is
// not an object, or its "shape" is missing, falsy or not a list.
JsonArray _shape(const JsonObject& h, std::string_view key);

// The header map without "__metadata__", and that entry's value ({} when it is
// missing or falsy; any other value is kept and refused by `metadata_map`).
struct SplitHeader {
    JsonObject h;
    Json meta;
};
SplitHeader split_metadata(Json header);
const JsonObject& metadata_map(const Json& meta);

// "modelspec.architecture" when truthy, else "ss_base_model_version" when
// truthy, else "ss_sd_model_name" as it stands (null when missing).
Json meta_arch(const JsonObject& meta);
// The values of `keys` as text (falsy ones as ""), joined by blanks, lower-cased.
std::string meta_blob(const JsonObject& meta, std::initializer_list<std::string_view> keys);

// Dtype code (a text, or null as written) and saturated element count of one
// entry; throws HeaderFormatError on a bad shape or dtype.
struct TensorEntry {
    std::optional<std::string> dtype;
    std::int64_t elements;
};
TensorEntry tensor_entry(const JsonObject& desc);

// Saturating element totals, overall and per dtype code in first-seen order.
class Counts {
public:
    void add(const std::optional<std::string>& dtype, std::int64_t n);
    std::int64_t total() const { return total_; }
    // The code with the most elements (the first-seen on a tie); null when empty.
    Json dominant() const;

private:
    std::int64_t total_ = 0;
    std::vector<std::pair<std::optional<std::string>, std::int64_t>> by_dtype_;
    std::unordered_map<std::string, std::size_t> index_;
    std::optional<std::size_t> null_index_;
};

std::int64_t saturating_add(std::int64_t a, std::int64_t b);

// Whether some key of `h` passes `test`.
template <class Test>
bool some_key(const JsonObject& h, Test test) {
    for (const auto& kv : h) {
        if (test(std::string_view(kv.key()))) return true;
    }
    return false;
}

bool contains(std::string_view s, std::string_view part);
bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes);
bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts);

// The key tests that admit a file as a diffusion model, VAE or text encoder.
bool has_unet_keys(const JsonObject& h);
bool has_vae_keys(const JsonObject& h);
bool has_te_keys(const JsonObject& h);

}  // namespace velmora::model_header::detail

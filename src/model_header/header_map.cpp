/*
 * Turns a parsed header into what detection works on: a map of tensors, a separate metadata value,
 * element totals and yes-or-no tests on tensor names. split_metadata takes the header over and
 * comes first, so that later loops do not meet the metadata entry, and metadata_map then checks
 * the value taken out. tensor_entry reduces one description to a dtype and a count, which Counts
 * adds up. Malformed shapes and dtypes throw there, while _shape answers them with an empty list
 * or passes the list on unchecked.
 */
#include "model_header/header_map.hpp"

#include "core/py.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace velmora::model_header::detail {
namespace {

constexpr const char* SHAPE_ERROR = "tensor shape is not a list of non-negative integers";
constexpr const char* DTYPE_ERROR = "tensor dtype is not text";
constexpr const char* HEADER_ERROR = "header is not a JSON object";
constexpr const char* METADATA_ERROR = "metadata is not a JSON object";

// A dimension as a count: a JSON integer of at least 0 (saturated).
std::optional<std::int64_t> dimension(const Json& d) {
    if (d.is_int64()) {
        if (d.get_int64() < 0) return std::nullopt;
        return d.get_int64();
    }
    // The minimum is taken before the cast, so a value above the signed range becomes MAX_COUNT
    // and not a negative number.
    if (d.is_uint64()) return static_cast<std::int64_t>(std::min<std::uint64_t>(d.get_uint64(), MAX_COUNT));
    return std::nullopt;
}

// Saturating product of non-negative counts; a 0 anywhere gives 0.
std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
    // Also keeps the division below from dividing by zero.
    if (a == 0 || b == 0) return 0;
    // Detects overflow without multiplying: 2^32 times 2^31 would be 2^63, one above MAX_COUNT, so
    // the result is MAX_COUNT.
    if (a > MAX_COUNT / b) return MAX_COUNT;
    return a * b;
}

}  // namespace

JsonArray _shape(const JsonObject& h, std::string_view key) {
    const auto it = h.find(key);
    if (it == h.end() || !it->value().is_object()) return {};
    const JsonObject& entry = it->value().get_object();
    const auto sh = entry.find("shape");
    if (sh == entry.end() || !truthy(sh->value()) || !sh->value().is_array()) return {};
    return sh->value().get_array();
}

SplitHeader split_metadata(Json header) {
    if (!header.is_object()) throw HeaderFormatError(HEADER_ERROR);
    SplitHeader out{std::move(header.get_object()), JsonObject()};
    const auto it = out.h.find("__metadata__");
    if (it != out.h.end()) {
        // Moved out before the erase, which ends the life of the entry that `it` points to.
        if (truthy(it->value())) out.meta = std::move(it->value());
        erase_key(out.h, "__metadata__");
    }
    return out;
}

const JsonObject& metadata_map(const Json& meta) {
    // The result refers into `meta`, so the caller must keep that value alive while using the map.
    if (!meta.is_object()) throw HeaderFormatError(METADATA_ERROR);
    return meta.get_object();
}

Json meta_arch(const JsonObject& meta) {
    for (const std::string_view key : {"modelspec.architecture", "ss_base_model_version"}) {
        const auto it = meta.find(key);
        if (it != meta.end() && truthy(it->value())) return it->value();
    }
    const auto it = meta.find("ss_sd_model_name");
    return it == meta.end() ? Json(nullptr) : it->value();
}

std::string meta_blob(const JsonObject& meta, std::initializer_list<std::string_view> keys) {
    std::string blob;
    bool first = true;
    for (const std::string_view key : keys) {
        // Added for missing keys too; it keeps the end of one value and the start of the next from
        // forming a word that neither contains.
        if (!first) blob.push_back(' ');
        first = false;
        const auto it = meta.find(key);
        if (it != meta.end() && truthy(it->value())) blob += py_str(it->value());
    }
    return py_lower(blob);
}

TensorEntry tensor_entry(const JsonObject& desc) {
    // A missing dtype counts as F32, and a missing shape as a scalar with one element. A shape of
    // [4, 3] multiplies 1 up to 12.
    TensorEntry out{"F32", 1};
    const auto sh = desc.find("shape");
    if (sh != desc.end() && truthy(sh->value())) {
        if (!sh->value().is_array()) throw HeaderFormatError(SHAPE_ERROR);
        for (const Json& d : sh->value().get_array()) {
            // Dimensions are still checked after the product has reached 0 or the limit, so [0,
            // -1] is refused and not counted as 0.
            const auto n = dimension(d);
            if (!n) throw HeaderFormatError(SHAPE_ERROR);
            out.elements = saturating_mul(out.elements, *n);
        }
    }
    const auto dt = desc.find("dtype");
    if (dt != desc.end()) {
        // A null that is written out differs from a missing dtype: it clears the F32 default and
        // is counted under its own code.
        if (dt->value().is_null()) {
            out.dtype.reset();
        } else if (dt->value().is_string()) {
            out.dtype = std::string(dt->value().get_string());
        } else {
            throw HeaderFormatError(DTYPE_ERROR);
        }
    }
    return out;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    // Relies on b being non-negative, otherwise MAX_COUNT - b could itself overflow.
    return a > MAX_COUNT - b ? MAX_COUNT : a + b;
}

void Counts::add(const std::optional<std::string>& dtype, std::int64_t n) {
    total_ = saturating_add(total_, n);
    // The position a new code would take. try_emplace stores it only for an unseen code, and the
    // push happens only then, so index_ and by_dtype_ stay in step.
    std::size_t slot = by_dtype_.size();
    if (dtype) {
        const auto [it, inserted] = index_.try_emplace(*dtype, slot);
        if (inserted) by_dtype_.emplace_back(dtype, 0);
        slot = it->second;
    } else {
        // The string-keyed index_ has no key for a null dtype, so its slot is remembered apart.
        if (!null_index_) {
            null_index_ = slot;
            by_dtype_.emplace_back(std::nullopt, 0);
        }
        slot = *null_index_;
    }
    auto& count = by_dtype_[slot].second;
    count = saturating_add(count, n);
}

Json Counts::dominant() const {
    const std::pair<std::optional<std::string>, std::int64_t>* best = nullptr;
    for (const auto& entry : by_dtype_) {
        // The strict comparison is what lets the earlier code win: with F16 at 100 and then F32 at
        // 100, F16 stays.
        if (!best || entry.second > best->second) best = &entry;
    }
    // Null therefore has two meanings: nothing was counted, or the null dtype holds the most
    // elements.
    if (!best || !best->first) return nullptr;
    return Json(*best->first);
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view p) { return s.starts_with(p); });
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return contains(s, p); });
}

bool has_unet_keys(const JsonObject& h) {
    // The bare "transformer_blocks." is not enough, as other models use it too; the same name must
    // also hold "img_mlp" or "txt_mlp".
    return some_key(h, [](std::string_view k) {
        return starts_with_any(k, {"model.diffusion_model.", "diffusion_model."}) ||
               contains(k, "input_blocks.") || contains(k, "double_blocks.") ||
               (contains(k, "transformer_blocks.") && contains_any(k, {"img_mlp", "txt_mlp"}));
    });
}

bool has_vae_keys(const JsonObject& h) {
    return some_key(h, [](std::string_view k) {
        return contains_any(k, {"encoder.down", "decoder.up", "encoder.conv_out"});
    });
}

bool has_te_keys(const JsonObject& h) {
    // These match only at the start of a name, unlike the VAE parts, which may stand anywhere in
    // it.
    return some_key(h, [](std::string_view k) {
        return starts_with_any(k, {"model.layers.", "language_model.", "model.language_model.", "text_model.",
                                   "encoder.block."});
    });
}

}  // namespace velmora::model_header::detail

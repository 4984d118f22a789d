// The GGUF metadata head: magic, version, counts, then key-value pairs. Only
// the pairs are read (at most 512); the tensor index and data never are.
#include "model_header/head_file.hpp"
#include "model_header/header_map.hpp"
#include "model_header/utf8_replace.hpp"

#include "core/py.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <array>

namespace velmora::model_header {
namespace {

// These limits bound the work and memory a damaged header can ask for, since its counts and
// lengths are read from the file itself.
constexpr std::uint64_t MAX_PAIRS = 512;
constexpr std::uint64_t MAX_STRING = 1'000'000;
// Applies to arrays of strings or of arrays, which are walked item by item; scalar arrays are
// passed over in one seek.
constexpr std::uint64_t MAX_ARRAY_ITEMS = 200'000;
// Deepest nesting of arrays inside one value (the value itself is level 0).
constexpr int MAX_DEPTH = 64;

// The type codes whose values are handled by name; other scalars are only measured by scalar_size.
constexpr std::uint32_t GGUF_UINT32 = 4, GGUF_INT32 = 5, GGUF_BOOL = 7, GGUF_STRING = 8, GGUF_ARRAY = 9,
                        GGUF_UINT64 = 10;

// A value the head cannot give: caught by inspect_gguf, which then gives the
// base record.
class GgufError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Byte width of each scalar type code; 0 for the string and array codes and
// for codes outside the table.
std::size_t scalar_size(std::uint32_t vtype) {
    // Indexed by type code: code 4 is 4 bytes wide, code 10 is 8, and codes 8 and 9 have no fixed
    // width.
    constexpr std::array<std::size_t, 13> sizes = {1, 1, 2, 2, 4, 4, 4, 1, 0, 0, 8, 8, 8};
    return vtype < sizes.size() ? sizes[vtype] : 0;
}

// Codes absent from the table, such as 4 to 6, leave the record without "gguf_quant".
constexpr std::pair<std::int64_t, std::string_view> FTYPE_LABELS[] = {
    {0, "F32"},          {1, "F16"},          {2, "GGUF Q4_0"},    {3, "GGUF Q4_1"},     {7, "GGUF Q8_0"},
    {10, "GGUF Q2_K"},   {11, "GGUF Q3_K_S"}, {12, "GGUF Q3_K_M"}, {13, "GGUF Q3_K_L"},  {14, "GGUF Q4_K_S"},
    {15, "GGUF Q4_K_M"}, {16, "GGUF Q5_K_S"}, {17, "GGUF Q5_K_M"}, {18, "GGUF Q6_K"},    {19, "GGUF IQ2_XXS"},
    {20, "GGUF IQ2_XS"}, {21, "GGUF Q2_K_S"}, {22, "GGUF IQ3_XS"}, {23, "GGUF IQ3_XXS"}, {24, "GGUF IQ1_S"},
    {25, "GGUF IQ4_NL"}, {26, "GGUF IQ3_S"},  {27, "GGUF IQ3_M"},  {28, "GGUF IQ2_S"},   {29, "GGUF IQ2_M"},
    {30, "GGUF IQ4_XS"}, {31, "GGUF IQ1_M"},  {32, "BF16"},
};

// Exactly `n` bytes, as a fixed-width unpack needs them.
std::string read_exact(detail::HeadFile& f, std::size_t n) {
    std::string b = f.read(n);
    if (b.size() != n) throw GgufError("unpack requires a buffer of " + std::to_string(n) + " bytes");
    return b;
}

// A string is an 8-byte length followed by its bytes. The length is checked before the read, so a
// wild value is refused before it is used as a size.
std::string _read_gguf_str(detail::HeadFile& f) {
    const std::uint64_t n = detail::le_u64(read_exact(f, 8));
    if (n > MAX_STRING) throw GgufError("gguf string too long");
    return detail::decode_utf8_replace(f.read(static_cast<std::size_t>(n)));
}

// Reads or passes over one value; gives it for the integer, flag and string
// codes and null for the others.
Json _skip_gguf_val(detail::HeadFile& f, std::uint32_t vtype, int depth = 0) {
    // Each branch consumes exactly the width of its type, because the next key starts right after
    // the value.
    if (const std::size_t size = scalar_size(vtype)) {
        if (vtype == GGUF_UINT32) return detail::le_u32(read_exact(f, 4));
        if (vtype == GGUF_INT32) return detail::le_i32(read_exact(f, 4));
        if (vtype == GGUF_UINT64) return detail::le_u64(read_exact(f, 8));
        if (vtype == GGUF_BOOL) return read_exact(f, 1)[0] != 0;
        // Other scalars, floats and 8-bit or 16-bit integers among them, are read and dropped, so
        // is_int() later rejects their null.
        f.read(size);
        return nullptr;
    }
    if (vtype == GGUF_STRING) return Json(_read_gguf_str(f));
    if (vtype == GGUF_ARRAY) {
        // Bounds the recursion: arrays at levels 0 to 63 are accepted, and one at level 64 throws.
        if (depth >= MAX_DEPTH) throw GgufError("gguf arrays nested too deeply");
        // 4 bytes of element type, then 8 bytes of item count.
        const std::string head = read_exact(f, 12);
        const std::uint32_t elem_type = detail::le_u32(head);
        const std::uint64_t count = detail::le_u64(std::string_view(head).substr(4));
        if (const std::size_t width = scalar_size(elem_type)) {
            // Without this check the product could wrap round to a small number and the seek would
            // stop in the wrong place. For a width of 4, counts above 2^62 - 1 are refused.
            if (count > UINT64_MAX / width) throw GgufError("seek: offset out of range");
            f.seek_forward(count * width);
        } else {
            // These items have no fixed width, so each one must be parsed to find where the next
            // begins.
            for (std::uint64_t i = 0; i < std::min(count, MAX_ARRAY_ITEMS); ++i)
                _skip_gguf_val(f, elem_type, depth + 1);
        }
        return nullptr;
    }
    // The value's length is unknown, so the start of the next pair cannot be found and reading has
    // to stop.
    throw GgufError("unknown gguf type " + std::to_string(vtype));
}

bool is_int(const Json& v) {
    return v.is_int64() || v.is_uint64();
}

bool int_equals(const Json& v, std::int64_t n) {
    // The JSON value may hold its integer signed or unsigned, so both forms are compared. The cast
    // relies on n not being negative, which holds for the codes and widths passed here.
    return (v.is_int64() && v.get_int64() == n) ||
           (v.is_uint64() && v.get_uint64() == static_cast<std::uint64_t>(n));
}

// Python's str(v or "").lower().
std::string text_of(const Json* v) {
    return v && truthy(*v) ? py_lower(py_str(*v)) : std::string();
}

// The wanted pairs, in file order; a repeated key keeps its place and takes
// the later value.
class Pairs {
public:
    void set(std::string key, Json value) {
        // A linear search is enough for so few pairs, and a vector keeps the file order that
        // inspect_gguf depends on.
        for (auto& kv : items_) {
            if (kv.first == key) {
                kv.second = std::move(value);
                return;
            }
        }
        items_.emplace_back(std::move(key), std::move(value));
    }
    const Json* get(std::string_view key) const {
        for (const auto& kv : items_) {
            if (kv.first == key) return &kv.second;
        }
        return nullptr;
    }
    const std::vector<std::pair<std::string, Json>>& items() const { return items_; }

private:
    std::vector<std::pair<std::string, Json>> items_;  // at most MAX_PAIRS
};

bool wanted(std::string_view key) {
    // The length key begins with the architecture's name, as in "llama.embedding_length", so only
    // its ending is compared. Keys with "vision" are kept for their presence; their values are not
    // used for that test.
    return key == "general.architecture" || key == "general.name" || key == "general.file_type" ||
           key.ends_with(".embedding_length") || detail::contains(key, "vision");
}

// Reads the pairs; nullopt when the file is not GGUF version 2 or 3.
std::optional<Pairs> read_pairs(const std::filesystem::path& path) {
    detail::HeadFile f(path);
    // A wrong magic, or a file shorter than four bytes, gives nullopt, while a header cut short
    // after it throws; inspect_gguf turns both into the base record.
    if (f.read(4) != "GGUF") return std::nullopt;
    // Version (4 bytes), tensor count (8) and pair count (8); the pair count therefore starts at
    // offset 12.
    const std::string head = read_exact(f, 20);
    const std::uint32_t ver = detail::le_u32(head);
    if (ver != 2 && ver != 3) return std::nullopt;
    const std::uint64_t kv_count = detail::le_u64(std::string_view(head).substr(12));
    Pairs kv;
    for (std::uint64_t i = 0; i < std::min(kv_count, MAX_PAIRS); ++i) {
        std::string key = _read_gguf_str(f);
        const std::uint32_t vtype = detail::le_u32(read_exact(f, 4));
        // The value is read even for an unwanted key, since that is what moves the file on to the
        // next pair.
        Json value = _skip_gguf_val(f, vtype);
        if (wanted(key)) kv.set(std::move(key), std::move(value));
    }
    return kv;
}

// Gives the same families as detect_te_compat does for these widths, with the vision flag in the
// role of its visual tensors; a change to one mapping concerns the other.
std::optional<JsonArray> te_families(const Json& embed_len, bool has_vision) {
    if (int_equals(embed_len, 2560))
        return has_vision ? JsonArray{"krea2", "flux3"} : JsonArray{"flux2", "zimage"};
    if (int_equals(embed_len, 4096)) return has_vision ? JsonArray{"qwen"} : JsonArray{"flux2"};
    if (int_equals(embed_len, 3584)) return JsonArray{"moss"};
    return std::nullopt;
}

}  // namespace

// Starts from a base record and adds only what the pairs support. An unreadable or foreign file is
// not an error for the caller: it gets the base record with kind "gguf".
DetectionRecord inspect_gguf(const std::filesystem::path& path) {
    DetectionRecord rec{{"kind", "gguf"}, {"dtype", "gguf"}, {"v", DETECT_VERSION}};
    std::optional<Pairs> read;
    try {
        read = read_pairs(path);
    } catch (const GgufError&) {
        return rec;
    } catch (const detail::HeadFileError&) {
        return rec;
    }
    if (!read) return rec;
    const Pairs& kv = *read;

    const std::string arch_raw = text_of(kv.get("general.architecture"));
    const std::string name_raw = text_of(kv.get("general.name"));
    if (const Json* ftype = kv.get("general.file_type"); ftype && is_int(*ftype)) {
        for (const auto& [code, label] : FTYPE_LABELS) {
            if (int_equals(*ftype, code)) rec["gguf_quant"] = label;
        }
    }
    if (!arch_raw.empty()) rec["meta_arch"] = arch_raw;
    // Zero matches no known width, so a file without a usable length gets no family list.
    // Otherwise the first integer length in file order counts, and later ones are ignored.
    Json embed_len = 0;
    for (const auto& [key, value] : kv.items()) {
        if (key.ends_with(".embedding_length") && is_int(value)) {
            embed_len = value;
            break;
        }
    }
    const bool has_vision = std::any_of(kv.items().begin(), kv.items().end(),
                                        [](const auto& p) { return detail::contains(p.first, "vision"); }) ||
                            detail::contains(arch_raw, "vl") || detail::contains(name_raw, "vl");

    const auto set = [&](const char* kind, const char* arch) {
        rec["kind"] = kind;
        rec["arch"] = arch;
    };
    using detail::contains;
    using detail::contains_any;
    // The order matters because the tests look for substrings: "flux2" also contains "flux", and
    // "qwen_image" also contains "qwen", so the longer word has to be tried first.
    if (contains(arch_raw, "flux2") || contains_any(name_raw, {"klein", "flux2", "flux.2"})) {
        set("diffusion", "Flux2");
    } else if (contains(arch_raw, "krea") || contains(name_raw, "krea")) {
        set("diffusion", "Krea2");
    } else if (contains(arch_raw, "flux")) {
        set("diffusion", "Flux");
    } else if (contains(arch_raw, "sdxl")) {
        set("checkpoint", "SDXL");
    } else if (contains(arch_raw, "sd1")) {
        set("checkpoint", "SD15");
    } else if (contains_any(arch_raw, {"lumina", "zimage"}) || contains(name_raw, "z-image")) {
        set("diffusion", "ZImage");
    } else if (contains(arch_raw, "qwen_image") || contains(name_raw, "qwen-image")) {
        set("diffusion", "QwenImage");
    } else if (contains_any(arch_raw, {"qwen", "llama"})) {
        rec["kind"] = "text_encoder";
        // An architecture of "qwen3vl" with a length of 4096 sets the vision flag through "vl" and
        // gives qwen. With an unlisted length the kind is still set, but no families are.
        if (auto fams = te_families(embed_len, has_vision)) rec["compat_families"] = std::move(*fams);
    } else if (contains(arch_raw, "t5")) {
        rec["kind"] = "text_encoder";
        rec["compat_families"] = JsonArray{"flux1"};
    }
    return rec;
}

}  // namespace velmora::model_header

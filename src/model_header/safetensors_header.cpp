// The safetensors head: an unsigned 64-bit little-endian length, then that
// many bytes of JSON. Tensor data after it is never read.
#include "model_header/head_file.hpp"
#include "model_header/header_map.hpp"

#include <exception>

namespace velmora::model_header {

std::optional<Json> read_safetensors_header(const std::filesystem::path& path) {
    try {
        detail::HeadFile f(path);
        const std::string len = f.read(8);
        if (len.size() < 8) return std::nullopt;
        const std::uint64_t n = detail::le_u64(len);
        if (n == 0 || n > detail::MAX_HEADER_BYTES) return std::nullopt;
        Json h = parse(f.read_bounded(n), ParseOptions{.max_depth = detail::MAX_HEADER_DEPTH});
        if (h.is_null()) return std::nullopt;
        return h;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace velmora::model_header

/*
 * Builds small model files byte by byte, writes them to disk and turns what the C++ readers say
 * about them into comparable text lines. The builders nest: text helpers make a JSON header, `st`
 * puts its length in front, and `Gguf` gathers encoded pairs until `bytes` adds the head.
 * `write_fixture` then places the pieces at their offsets, and `record_line` and `header_line`
 * read the resulting file back.
 */
#include "model_header/fixtures.hpp"

#include "core/json.hpp"
#include "model_header/model_header.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace velmora::model_header::testing {

std::vector<Fixture> all_fixtures() {
    auto all = safetensors_fixtures();
    for (auto& f : gguf_fixtures()) all.push_back(std::move(f));
    return all;
}

void write_fixture(const std::filesystem::path& dir, const Fixture& f) {
    if (f.missing) return;
    const auto path = dir / f.name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    // A short write counts as failure too, since the count must match the full size.
    bool ok = ::pwrite(fd, f.head.data(), f.head.size(), 0) == static_cast<ssize_t>(f.head.size());
    for (const auto& [offset, bytes] : f.more) {
        ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                       static_cast<ssize_t>(bytes.size());
    }
    // Runs after the writes and sets the final length: a larger size adds a hole that reads as
    // zeros, a smaller one would cut written bytes.
    if (f.size > 0) ok = ok && ::ftruncate(fd, static_cast<off_t>(f.size)) == 0;
    ::close(fd);
    // Thrown after the close, so a failed write leaks no descriptor.
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

// A format error from the safetensors reader becomes text, so a rejected file can be compared like
// any other. Exceptions from the GGUF reader are passed on.
std::string record_line(const std::filesystem::path& path) {
    if (path.extension() == ".gguf") return dumps(inspect_gguf(path));
    try {
        const auto rec = inspect_safetensors(path);
        return rec ? dumps(*rec) : "null";
    } catch (const HeaderFormatError& e) {
        return std::string("raises: ") + e.what();
    }
}

std::string header_line(const std::filesystem::path& path) {
    const auto h = read_safetensors_header(path);
    return h ? dumps(*h) : "null";
}

std::string le32(std::uint32_t v) {
    std::string b(4, '\0');
    // Shifting puts the lowest byte first whatever the machine's own order: 0x01020304 becomes 04
    // 03 02 01.
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

std::string le64(std::uint64_t v) {
    std::string b(8, '\0');
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

std::string st(std::string_view header_text) {
    return st_len(header_text.size(), header_text);
}

// The length is written as given, even when it disagrees with the body, which allows cut or lying
// headers.
std::string st_len(std::uint64_t length, std::string_view body) {
    return le64(length) + std::string(body);
}

std::string tensor(std::string_view dtype, std::initializer_list<std::uint64_t> shape) {
    std::string s = R"({"dtype": ")" + std::string(dtype) + R"(", "shape": [)";
    bool first = true;
    for (const auto d : shape) {
        if (!first) s += ", ";
        first = false;
        s += std::to_string(d);
    }
    // The offsets are always [0, 0], whatever the shape: `tensor("F16", {2, 3})` describes six
    // elements but no data bytes.
    return s + R"(], "data_offsets": [0, 0]})";
}

std::string header(std::initializer_list<std::pair<std::string_view, std::string>> entries,
                   std::string_view meta_json) {
    std::string s = "{";
    bool first = true;
    if (!meta_json.empty()) {
        s += R"("__metadata__": )" + std::string(meta_json);
        first = false;
    }
    for (const auto& [name, entry] : entries) {
        if (!first) s += ", ";
        first = false;
        // The name is escaped as JSON, but the entry goes in verbatim, so it may be malformed on
        // purpose. Order and repeated names are kept.
        s += dumps(Json(name)) + ": " + entry;
    }
    return s + "}";
}

std::string keys(std::initializer_list<std::string_view> names, std::string_view meta_json) {
    std::string s = "{";
    bool first = true;
    if (!meta_json.empty()) {
        s += R"("__metadata__": )" + std::string(meta_json);
        first = false;
    }
    for (const auto name : names) {
        if (!first) s += ", ";
        first = false;
        s += dumps(Json(name)) + ": " + tensor("F16", {1});
    }
    return s + "}";
}

// `meta_arch` and `tail` are inserted as raw JSON, so a text value must bring its own quotes.
std::string keys_record(int n, std::string_view tail, std::string_view meta_arch) {
    return R"({"v": 2, "params": )" + std::to_string(n) + R"(, "dtype": "F16", "meta_arch": )" +
           std::string(meta_arch) + ", " + std::string(tail) + "}";
}

std::string gstr(std::string_view s) {
    return le64(s.size()) + std::string(s);
}

Gguf& Gguf::str(std::string_view key, std::string_view value) {
    // 8 is the GGUF type number for a string, and 4 in `u32` below is the one for uint32.
    return raw(key, 8, gstr(value));
}

Gguf& Gguf::u32(std::string_view key, std::uint32_t value) {
    return raw(key, 4, le32(value));
}

Gguf& Gguf::raw(std::string_view key, std::uint32_t vtype, std::string_view value_bytes) {
    // Value bytes are not checked against `vtype`, so a pair can be broken deliberately.
    body_ += gstr(key) + le32(vtype) + std::string(value_bytes);
    ++pairs_;
    return *this;
}

Gguf& Gguf::count(std::uint64_t kv_count) {
    count_ = kv_count;
    return *this;
}

std::string Gguf::bytes() const {
    // The zero is the tensor count. A count set through `count` wins over the real number of
    // pairs, so a head can promise more pairs than follow.
    return "GGUF" + le32(version_) + le64(0) + le64(count_.value_or(pairs_)) + body_;
}

}  // namespace velmora::model_header::testing

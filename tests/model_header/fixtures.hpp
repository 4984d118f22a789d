// The model-file fixtures both copies of the header rules are checked on:
// small safetensors and GGUF heads (data regions left as holes or cut), each
// with the record line the rules must give.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::model_header::testing {

struct Fixture {
    std::string name;      // file name; ".gguf" files go to the GGUF reader
    std::string head;      // bytes at offset 0
    std::string expected;  // record as JSON text, "null", or "raises: <message>"
    // Further bytes at given offsets; the gaps stay holes.
    std::vector<std::pair<std::uint64_t, std::string>> more = {};
    std::uint64_t size = 0;  // total size when larger than the written bytes
    bool missing = false;    // the path is not created
};

// Test names print the fixture's name, not its bytes.
inline void PrintTo(const Fixture& f, std::ostream* os) {
    *os << f.name;
}

std::vector<Fixture> safetensors_fixtures();
std::vector<Fixture> gguf_fixtures();
std::vector<Fixture> all_fixtures();

void write_fixture(const std::filesystem::path& dir, const Fixture& f);

// The line the C++ copy gives for a file: the record (or "null", or
// "raises: <message>"); for safetensors files the header line comes first.
std::string record_line(const std::filesystem::path& path);
std::string header_line(const std::filesystem::path& path);

// --- builders

std::string le32(std::uint32_t v);
std::string le64(std::uint64_t v);

// A safetensors file: length field (the text's size unless given) and text.
std::string st(std::string_view header_text);
std::string st_len(std::uint64_t length, std::string_view body);
// One tensor entry as JSON text.
std::string tensor(std::string_view dtype, std::initializer_list<std::uint64_t> shape);
// A header object from (name, entry JSON) pairs, "__metadata__" first when given.
std::string header(std::initializer_list<std::pair<std::string_view, std::string>> entries,
                   std::string_view meta_json = "");
// A header whose tensors are each an "F16" of shape [1].
std::string keys(std::initializer_list<std::string_view> names, std::string_view meta_json = "");
// The record of a `keys` header of n tensors: v, params, dtype, meta_arch, then `tail`.
std::string keys_record(int n, std::string_view tail, std::string_view meta_arch = "null");

// A GGUF head built pair by pair.
class Gguf {
public:
    explicit Gguf(std::uint32_t version = 3) : version_(version) {}
    Gguf& str(std::string_view key, std::string_view value);
    Gguf& u32(std::string_view key, std::uint32_t value);
    // A pair with a value of any type, its bytes as given.
    Gguf& raw(std::string_view key, std::uint32_t vtype, std::string_view value_bytes);
    // The pair count written in the head (default: the pairs added).
    Gguf& count(std::uint64_t kv_count);
    std::string bytes() const;

private:
    std::uint32_t version_;
    std::optional<std::uint64_t> count_;
    std::uint64_t pairs_ = 0;
    std::string body_;
};

// A GGUF string: uint64 length and bytes.
std::string gstr(std::string_view s);

}  // namespace velmora::model_header::testing

// Model file inspection from file heads alone: the safetensors header reader,
// the rules that tell a file's kind, architecture and compatible families from
// tensor names and shapes, and the GGUF metadata reader.
//
// The same rules ship as the Python module detect_worker/model_header.py, which
// runs under the engine's interpreter; both copies give byte-identical records.
// Element counts saturate at the largest signed 64-bit integer, in both copies.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora::model_header {

// Version of the detection rules; every record carries it as "v".
inline constexpr std::int64_t DETECT_VERSION = 2;

// One detection result: a JSON object whose keys keep the order they were set.
using DetectionRecord = JsonObject;

// A safetensors header that is JSON but breaks the format (not an object, a
// shape that is not a list of non-negative integers, ...). `what()` is the text.
class HeaderFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The parsed header of a safetensors file, or nullopt when it cannot be read:
// a missing or short file, a length of 0 or above 200,000,000, bytes that are
// not strict JSON (UTF-8, no NaN, 64-bit integers, nesting within 64 levels),
// or a header whose text is null. Never throws.
std::optional<Json> read_safetensors_header(const std::filesystem::path& path);

// The server's record of a safetensors file (v, params, dtype, meta_arch,
// kind, then arch or compat_families); nullopt when the header cannot be read.
// Throws HeaderFormatError on a header that breaks the format.
std::optional<DetectionRecord> inspect_safetensors(const std::filesystem::path& path);

// The record of a GGUF file (kind, dtype, v, then what its metadata tells);
// a file that cannot be read gives the base record. Never throws for a file.
DetectionRecord inspect_gguf(const std::filesystem::path& path);

// The rules over a header map `h` ("__metadata__" taken out) and its metadata.
bool is_lora_header(const JsonObject& h);
std::optional<std::string> detect_lora_arch(const JsonObject& h, const JsonObject& meta);
// (kind, architecture): kind "checkpoint" or "diffusion".
std::pair<std::string, std::optional<std::string>> detect_diffusion_arch_from_keys(const JsonObject& h,
                                                                                   const JsonObject& meta);
std::vector<std::string> detect_vae_compat(const JsonObject& h);
std::vector<std::string> detect_te_compat(const JsonObject& h);

}  // namespace velmora::model_header

// The records the built-in catalog is made of: downloadable files, the builds
// of a model and the built-in models themselves. All are immutable values:
// every field is set at construction and compared by `==`.
#pragma once

#include "catalog/seq.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace velmora::catalog {

// One downloadable model file.
struct File {
    const std::string name;    // saved under this name in its model folder
    const std::string folder;  // engine model folder ("diffusion_models", "loras", ...)
    const std::string url;     // full download address
    const std::int64_t size = 0;  // expected size in bytes
    const bool gated = false;     // the hub wants the user's access token for it
    // Lower-case hex SHA-256 the download must have; absent when the file is
    // checked by its size alone.
    const std::optional<std::string> sha256 = std::nullopt;

    bool operator==(const File&) const = default;
};

// One downloadable build of a model (its quantisation).
struct Variant {
    const std::string id;     // "q4km", "fp8", "base", ...
    const std::string label;  // "GGUF Q4_K_M", "FP8", ...; names the quantisation
    const File main;          // diffusion model, or the whole checkpoint
    const std::string note = "";

    bool operator==(const Variant&) const = default;
};

// A model patch: one engine node that takes the model and passes it on.
struct Patch {
    const std::string node_class;
    const JsonObject inputs;

    bool operator==(const Patch&) const = default;
};

// One built-in model with everything needed to download, recognise and run it.
struct Preset {
    const std::string id;
    const std::string name;
    const std::string family;
    const std::string description;
    const Seq<Variant> variants;  // display order; the first is the fallback
    const std::string loader;     // "unet" or "checkpoint"
    const Seq<File> text_encoders = {};
    const std::string te_type = "";
    const Seq<File> vaes = {};
    const int steps = 20;
    const double cfg = 1.0;
    const std::string sampler = "euler";
    const std::string scheduler = "simple";
    // Absent: the model takes no negative prompt (the graph zeroes the positive
    // conditioning); the empty text: an empty, editable negative prompt.
    const std::optional<std::string> negative = std::string();
    const std::string empty_latent = "EmptyLatentImage";
    const Seq<Patch> patches = {};
    const int clip_skip = 0;
    const int base = 1024;
    const Seq<std::string> archs = {};
    const std::string name_re = "";
    const std::string name_not_re = "";
    const bool focus = false;
    const Seq<File> style_loras = {};
    const std::string encoder_node = "CLIPTextEncode";
    const std::string custom_sigmas = "";
    const Seq<std::string> tags = {};

    bool operator==(const Preset&) const = default;
};

// One SD 1.5 textual-inversion embedding the catalog offers.
struct Embedding {
    const std::string id;  // the engine's name once installed: the file name less its extension
    const std::string label;
    const File file;

    bool operator==(const Embedding&) const = default;
};

// Readable text forms, in the shape File(name='...', folder='...', ...).
std::string to_string(const File& f);
std::string to_string(const Variant& v);
std::string to_string(const Patch& p);
std::string to_string(const Preset& p);
std::string to_string(const Embedding& e);
inline std::ostream& operator<<(std::ostream& os, const File& f) { return os << to_string(f); }
inline std::ostream& operator<<(std::ostream& os, const Variant& v) { return os << to_string(v); }
inline std::ostream& operator<<(std::ostream& os, const Preset& p) { return os << to_string(p); }
inline std::ostream& operator<<(std::ostream& os, const Embedding& e) { return os << to_string(e); }

// The model hub's base address (scheme and host, no trailing "/").
const std::string& HF();

// The download address of `path` inside hub repository `repo`.
std::string hub_url(std::string_view repo, std::string_view path);

// A hub file: named after the last segment of `path`, `gb` decimal gigabytes
// stored as the integer part of gb × 10^9 (4.27 gives 4,269,999,999 bytes).
File _f(std::string_view repo, std::string_view path, std::string_view folder, double gb,
        bool gated = false);

}  // namespace velmora::catalog

// A stored ZIP streamed to the client entry by entry: a file is read in
// pieces on the worker pool, so neither the archive nor a whole picture is
// ever held in memory. The gallery's download and the LoRA dataset's export
// both send theirs through it.
#pragma once

#include "net/response.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::library {

struct ZipSource {
    std::string name;                 // the entry's name in the archive
    std::filesystem::path file;       // its bytes: this file's...
    std::optional<std::string> text;  // ...or these, when given
};

// A file that vanished, changed size or cannot be read since the entries
// were listed ends the stream with a failure: the client gets a cut-off
// download, never a wrong one.
net::StreamProducer zip_stream(std::vector<ZipSource> entries);

}  // namespace velmora::library

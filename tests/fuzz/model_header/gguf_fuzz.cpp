// inspect_gguf must give a record for any file and never throw or fault. The
// input follows a fixed valid head, so the effort goes into the pairs.
#include "memory_file.hpp"

#include "model_header/model_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemoryFile file;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Odd first byte: the input is the whole file; else magic, version 3,
    // no tensors, and up to 255 pairs (the second byte) before the rest.
    std::string bytes;
    if (size > 0 && (data[0] & 1)) {
        bytes.assign(input.substr(1));
    } else {
        bytes.assign("GGUF\x03\0\0\0", 8);
        bytes.append(8, '\0');
        bytes.push_back(size > 1 ? static_cast<char>(data[1]) : '\0');
        bytes.append(7, '\0');
        if (size > 2) bytes.append(input.substr(2));
    }
    (void)velmora::model_header::inspect_gguf(file.write(bytes));
    return 0;
}

// inspect_safetensors must give a record, none, or HeaderFormatError for any
// file, without a fault. The first input byte picks the file: odd, the input
// as it is (length field included); even, the rest of the input behind a
// length field that matches it, so the JSON rules get most of the effort.
#include "memory_file.hpp"

#include "model_header/model_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemoryFile file;
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string bytes;
    if (data[0] & 1) {
        bytes.assign(input.substr(1));
    } else {
        const std::uint64_t n = size - 1;
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
        bytes.append(input.substr(1));
    }
    try {
        (void)velmora::model_header::inspect_safetensors(file.write(bytes));
    } catch (const velmora::model_header::HeaderFormatError&) {
    }
    return 0;
}

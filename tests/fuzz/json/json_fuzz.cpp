// parse must refuse or accept any bytes without a fault, and what it accepts
// must come back unchanged through dumps in every form.
#include "core/json.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    velmora::Json value;
    try {
        value = velmora::parse(text, {.max_depth = 64});
    } catch (const velmora::JsonError&) {
        return 0;
    }
    velmora::DumpOptions indented;
    indented.indent = 2;
    indented.sort_keys = true;
    for (const auto& text_out :
         {velmora::dumps(value), velmora::dumps_compact(value), velmora::dumps(value, indented)}) {
        if (velmora::parse(text_out, {.max_depth = 64}) != value) std::abort();
    }
    return 0;
}

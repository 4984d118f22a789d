// ui_to_api over arbitrary JSON. The input is a workflow object, converted
// against the test catalogue, or an array [workflow, catalogue]. A refusal
// must be a ConversionError; a result must keep the prompt's invariants.
#include "comfy/convert/builders.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace velmora;

void check(const convert::ConversionResult& r) {
    for (const auto& node : r.prompt) {
        for (const auto& in : node.value().at("inputs").as_object()) {
            const JsonArray* link = in.value().if_array();
            if (link && link->size() == 2 && (*link)[0].is_string() &&
                !r.prompt.contains((*link)[0].get_string())) {
                std::abort();  // a link to a node the prompt lacks
            }
        }
    }
    for (const Json& unit : r.record.at("toggles").as_array()) {
        for (const Json& id : unit.at("nodes").as_array()) {
            if (!r.prompt.contains(id.as_string())) std::abort();
        }
    }
    (void)dumps(r.prompt);
    (void)dumps(r.record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json input;
    try {
        input = parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const JsonError&) {
        return 0;
    }
    const JsonObject* workflow = input.if_object();
    const JsonObject* catalogue = &convert::testing::catalogue();
    if (const JsonArray* pair = input.if_array(); pair && pair->size() == 2) {
        workflow = (*pair)[0].if_object();
        catalogue = (*pair)[1].if_object();
    }
    if (!workflow || !catalogue) return 0;
    try {
        check(convert::ui_to_api(*workflow, *catalogue));
    } catch (const convert::ConversionError&) {
    }
    return 0;
}

/*
 * Builds the settings schema on the first call and hands out that same object afterwards, so the
 * returned reference stays valid and checks and documentation follow one set of rules.
 */
#include "fast/settings_schema.hpp"

#include "net/route_doc.hpp"

namespace velmora::fast {

const Json& settings_schema() {
    using namespace net::schema;
    static const Json schema = object(
        {{"preset", one_of({"hyper", "lcm", "turbo"}), false, "the preset id"},
         {"checkpoint", nullable(str()), false, "a checkpoint of the user's, for a preset that allows one"},
         {"style_lora", nullable(str()), false, "a style LoRA to add"},
         {"style_strength", number(), false, "the style LoRA's strength"}});
    return schema;
}

}  // namespace velmora::fast

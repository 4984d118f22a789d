/*
 * Describes in schema form the record that kit_public builds, for the API description. The three
 * smaller schemas for types, files and preprocessor choices are made first and then nested in the
 * outer object. The two places share no definition, so a member added, renamed or retyped in one
 * has to be changed in the other by hand.
 */
#include "controls/kit_public.hpp"

#include "net/route_doc.hpp"

namespace velmora::controls {

Json kit_record_schema() {
    using namespace net::schema;
    // "file" may be null because a type such as "reference" is served without a model file.
    const Json type = object({{"id", str(), true, "the control type, e.g. \"depth\""},
                              {"label", str(), true},
                              {"file", nullable(str()), true, "the kit file that serves the type"},
                              {"model_label", str(), true, "the control model's display name"},
                              {"installed", boolean(), true, "true when the type needs no file"}});
    const Json file = object({{"name", str(), true},
                              {"folder", str(), true, "the engine folder"},
                              {"size", integer(), true, "bytes"},
                              {"installed", boolean(), true}});
    const Json option = object({{"id", str(), true, "the preprocessor's engine node class"},
                                {"label", str(), true},
                                {"installed", boolean(), true, "none of its model files is missing"},
                                {"size", integer(), true, "bytes of its model files to download"}});
    // The method list has to cover each method used in the kit table; a kit with a new one would
    // produce records outside this schema. Both preprocessor maps leave out types that have no
    // default preprocessor.
    return object(
        {{"method", one_of({"controlnet", "union", "patch", "moss", "reference", "krea2"}), true},
         {"types", array(type), true, "in the order the web UI lists them"},
         {"files", array(file), true},
         {"missing_nodes", array(str()), true, "engine node classes the kit needs that the engine lacks"},
         {"node_pack", nullable(str()), true},
         {"strength", number(), true, "a control unit's strength when the request gives none"},
         {"note", str(), true},
         {"preprocessors", map_of(boolean()), true,
          "control type to whether the engine has its default preprocessor"},
         {"preprocessor_options", map_of(array(option)), true,
          "control type to the preprocessors the engine offers for it"}});
}

}  // namespace velmora::controls

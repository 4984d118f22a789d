/*
 * Describes the engine status record as a schema built from the net::schema helpers. The members
 * from gpu to effective_args carry the names of the StatusParts members, but nothing here reads
 * that struct, so a change there needs the same change here by hand. The state names come from
 * ENGINE_STATES, which spares a second list.
 */
#include "comfy_manager/comfy_manager.hpp"

#include "net/route_doc.hpp"

namespace velmora::comfy_manager {

Json status_schema() {
    using namespace net::schema;
    // Built apart because the record wraps it in nullable: the whole object may be null, while its
    // four members may not.
    const Json gpu = object({{"vendor", str(), true, "e.g. \"nvidia\", \"amd\", \"intel\", \"cpu\""},
                             {"name", str(), true},
                             {"vram_mb", integer(), true},
                             {"driver", str(), true}});
    return object({{"managed", boolean(), true},
                   {"installed", boolean(), true},
                   {"comfy_dir", str(), true},
                   {"state", one_of(ENGINE_STATES), true},
                   {"detail", str(), true},
                   {"progress", nullable(number()), true, "0..1 of the current phase"},
                   {"setup_step", integer(), true},
                   {"setup_total", integer(), true},
                   {"setup_speed_mbps", nullable(number()), true},
                   {"attached_external", boolean(), true, "an engine already running at the address is used"},
                   {"gpu", nullable(gpu), true, "null before the GPU is detected"},
                   {"gpu_profile", str(), true, "a key of profiles"},
                   {"profile_label", str(), true},
                   {"profile_summary", str(), true},
                   {"profiles", map_of(str()), true, "every GPU profile's key and label"},
                   {"extra_args", array(str()), true, "the engine arguments in force"},
                   {"auto_args", str(), true, "the profile's own arguments as one text"},
                   {"effective_args", str(), true, "the engine arguments in force as one text"},
                   {"nodes_version", integer(), true}});
}

}  // namespace velmora::comfy_manager

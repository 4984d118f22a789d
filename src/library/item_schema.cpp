#include "library/item_schema.hpp"

#include "net/route_doc.hpp"

namespace velmora::library {

Json item_schema(bool full) {
    using namespace net::schema;
    Json id = str();
    id.as_object()["pattern"] = "^[0-9a-f]{12}$";
    Json s = object({{"id", std::move(id), true, "12 lowercase hexadecimal digits"},
                     {"created", number(), true, "seconds since the epoch"},
                     {"kind", one_of({"generation", "upload"}), true},
                     {"width", integer(), true},
                     {"height", integer(), true},
                     {"workflow_id", nullable(str()), true},
                     {"workflow", nullable(str()), true},
                     {"prompt", nullable(str()), true},
                     {"seed", nullable(integer()), true},
                     {"job_id", nullable(str()), true},
                     {"favorite", boolean(), true},
                     {"params", map_of(any()), true, "the values the picture was made with"}});
    if (full)
        s.as_object()["properties"].as_object()["api_prompt"] =
            described(map_of(any()), "the engine graph the picture was made with; only when one is stored");
    return s;
}

}  // namespace velmora::library

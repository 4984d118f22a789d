#include "jobs/job_schema.hpp"

#include "net/route_doc.hpp"

#include <string>

namespace velmora::jobs {

Json hex_id(int digits, std::string_view description) {
    return JsonObject{{"type", "string"},
                      {"pattern", "^[0-9a-f]{" + std::to_string(digits) + "}$"},
                      {"description", description}};
}

Json job_schema() {
    using namespace net::schema;
    return object(
        {{"id", hex_id(10, "the job's id"), true},
         {"workflow_id", str(), true},
         {"workflow", str(), true},
         {"created", number(), true, "seconds since the epoch"},
         {"status", one_of({"pending", "queued", "running", "done", "error", "cancelled"}), true},
         {"total", integer(), true},
         {"completed", integer(), true},
         {"progress", number(), true, "0..1 over all runs"},
         {"step", nullable(number()), true},
         {"node", nullable(str()), true},
         {"error", nullable(str()), true},
         {"error_details", nullable(str()), true},
         {"results", array(hex_id(12, "a library item id, or a fast-mode idea id for an ephemeral job")),
          true,
          "the finished pictures: GET /api/library/{item_id}/image, or GET /api/fast/idea/{idea_id} "
          "for an ephemeral job"},
         {"warnings", array(str()), true},
         {"ephemeral", boolean(), true, "a fast-mode idea job, whose pictures stay out of the library"}});
}

}  // namespace velmora::jobs

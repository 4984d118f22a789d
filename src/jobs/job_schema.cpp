/*
 * Writes out, as a JSON schema, the job object that the routes answer. job_schema puts the object
 * together from small schema helpers, sends its id and result fields through hex_id, and uses one
 * status list for the job and for its runs. The fields are spelled out literally rather than
 * derived from Job, so a change of the public form needs a matching change here.
 */
#include "jobs/job_schema.hpp"

#include "net/route_doc.hpp"

#include <string>

namespace velmora::jobs {

// The pattern is anchored at both ends, so the length is exact: 10 digits give ^[0-9a-f]{10}$,
// which rejects nine digits, eleven digits and capital letters.
Json hex_id(int digits, std::string_view description) {
    return JsonObject{{"type", "string"},
                      {"pattern", "^[0-9a-f]{" + std::to_string(digits) + "}$"},
                      {"description", description}};
}

namespace {

// A run's state, and a job's, which is derived from its runs' states.
Json status_schema() {
    return net::schema::one_of({"pending", "queued", "running", "done", "error", "cancelled"});
}

}  // namespace

// Results stand both in the job and in each run; the job's ephemeral flag tells a client which of
// the two picture routes serves those ids.
Json job_schema() {
    using namespace net::schema;
    return object(
        {{"id", hex_id(10, "the job's id"), true},
         {"workflow_id", str(), true},
         {"workflow", str(), true},
         {"created", number(), true, "seconds since the epoch"},
         {"status", status_schema(), true},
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
         {"ephemeral", boolean(), true, "a fast-mode idea job, whose pictures stay out of the library"},
         {"prompt", nullable(str()), true,
          "the first 200 characters of the prompt the job's runs were made with; null when they have none"},
         {"runs",
          array(object({{"status", status_schema(), true},
                        {"seed", nullable(integer()), true,
                         "the seed the run was made with; null when its workflow has none"},
                        {"results", array(hex_id(12, "a library item id, or a fast-mode idea id")), true,
                         "this run's pictures, as they stand in the job's results"}})),
          true, "every run in order: what became of it, its seed and its pictures"}});
}

}  // namespace velmora::jobs

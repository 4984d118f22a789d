/*
 * Describes the installation's file records field by field as Download::to_json() writes them, so
 * a field changed there has to change here too.
 */
#include "fast/download_schema.hpp"

#include "downloads/download.hpp"
#include "net/route_doc.hpp"

namespace velmora::fast {

using namespace net::schema;

Json file_key_schema() {
    // A closed list: a model file under a new key needs its entry here, or its record no longer
    // meets downloads_schema().
    return one_of({"sd15", "hyper2", "lcm", "turbo", "taesd_dec", "taesd_enc"});
}

Json downloads_schema() {
    // `error` is nullable because to_json() writes null for a file without an error and does not
    // leave the key out.
    return described(array(object({{"key", file_key_schema(), true},
                                   {"name", str(), true},
                                   {"done", integer(), true, "bytes"},
                                   {"total", integer(), true, "bytes"},
                                   {"error", nullable(str()), true},
                                   {"error_kind", downloads::failure_kind_schema(), true},
                                   {"finished", boolean(), true}})),
                     "the files of the running or last installation");
}

}  // namespace velmora::fast

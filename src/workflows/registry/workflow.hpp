// The analysed workflow record every caller shares, its two public forms,
// the display name of a workflow path and the registry's two failures.
#pragma once

#include "core/json.hpp"
#include "core/py.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::workflows {

// The workflow cannot be found: an unknown source or preset, a refused or
// vanished local path. The workflow route answers 404.
class WorkflowMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The workflow was found but cannot be used: not JSON or not UTF-8, not a
// workflow, refused by the conversion, no installed model. The text is
// shown to the person as it stands.
class WorkflowInvalid : public ValueError {
public:
    using ValueError::ValueError;
};

// One loaded workflow. Built once and never changed afterwards: the cache,
// the list annotation and every caller of get() share the same record.
struct Workflow {
    std::string id;
    std::string name;
    std::string source;  // "builtin", "comfy" or "local"
    JsonObject prompt;   // the API prompt to run
    JsonObject schema;   // the parameter schema
    JsonObject meta;     // "promoted", "missing_types", "warnings" and the conversion's further keys

    // No missing node types and no missing model that is not optional.
    bool ready() const;
    // {"id", "name", "source", "kind", "ready"}.
    JsonObject summary() const;
    // summary() followed by "schema", "missing_types" and "warnings".
    JsonObject detail() const;
};

using WorkflowPtr = std::shared_ptr<const Workflow>;

// The API description's schema of Workflow::schema, as detail() carries it.
Json parameter_schema_doc();

// The file name of a workflow path without its ".json" (in any case);
// either slash separates folders.
std::string _pretty(std::string_view path);

}  // namespace velmora::workflows

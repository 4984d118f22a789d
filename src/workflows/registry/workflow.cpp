/*
 * Derives the public forms of an analysed workflow from its stored schema and meta, plus the
 * display name of a workflow path. Readiness is computed on demand from both objects, and the
 * detailed form is built on top of the summary, so the two cannot disagree on the fields they
 * share. The record itself is only read; each call returns a fresh object.
 */
#include "workflows/registry/workflow.hpp"

#include "core/py.hpp"
#include "core/text.hpp"

namespace velmora::workflows {

namespace {

bool has_required_missing_model(const JsonObject& schema) {
    const JsonArray* missing = get_array(schema, "missing_models");
    if (!missing) return false;
    for (const Json& m : *missing) {
        const JsonObject* rec = m.if_object();
        const Json* optional = rec ? rec->if_contains("optional") : nullptr;
        // An entry that is not an object, or has no "optional" key, counts as required and so
        // blocks readiness.
        if (!optional || !truthy(*optional)) return true;
    }
    return false;
}

void append_all(JsonArray& out, const JsonObject& from, std::string_view key) {
    if (const JsonArray* items = get_array(from, key))
        for (const Json& w : *items) out.push_back(w);
}

}  // namespace

JsonObject Workflow::summary() const {
    JsonObject out;
    out["id"] = id;
    out["name"] = name;
    out["source"] = source;
    const Json* kind = schema.if_contains("kind");
    out["kind"] = kind ? *kind : Json(nullptr);
    out["ready"] = ready();
    return out;
}

bool Workflow::ready() const {
    const JsonArray* missing_types = get_array(meta, "missing_types");
    return (!missing_types || missing_types->empty()) && !has_required_missing_model(schema);
}

JsonObject Workflow::detail() const {
    JsonObject out = summary();
    out["schema"] = schema;
    const JsonArray* missing_types = get_array(meta, "missing_types");
    // Absent types still come out as an empty array, so a reader need not handle a missing key.
    out["missing_types"] = missing_types ? *missing_types : JsonArray{};
    JsonArray warnings;
    append_all(warnings, meta, "warnings");
    append_all(warnings, schema, "warnings");
    out["warnings"] = std::move(warnings);
    return out;
}

// The lowered copy serves only the suffix test; the cut is made on the original, so
// "a\b/Flow.JSON" gives "Flow" with its case kept.
std::string _pretty(std::string_view path) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    const auto slash = p.rfind('/');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (ends_with(py_lower(name), ".json")) name.resize(name.size() - 5);
    return name;
}

}  // namespace velmora::workflows

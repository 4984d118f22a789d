/*
 * Describes a document's content as a JSON schema and checks incoming content against it. The
 * schema is put together from small builders, from slot through layer and step up to build, and
 * kept for the life of the program. meta_issues applies it first and then runs the tile key walk,
 * which reaches into nested steps that the schema leaves open. Both kinds of finding come back as
 * one list of issues, empty when the content is accepted.
 */
#include "shared/routes/meta_schema.hpp"

#include "net/route_doc.hpp"
#include "net/schema_check.hpp"
#include "shared/errors.hpp"
#include "shared/refs.hpp"

namespace velmora::shared {
namespace {

using namespace net::schema;

// One tile slot: where it lies ("x,y" in tiles of 256 pixels) and the key
// its pixels are stored under (PUT /api/shared/tile/{key}).
Json slot() {
    // Equal minimum and maximum make the length exactly two, which matters because the key walk
    // skips lists of any other length.
    return JsonObject{
        {"type", "array"},
        {"prefixItems", JsonArray{described(str(), "where: \"x,y\", the tile's column and row"),
                                  described(str(),
                                            "the tile's key, <document name>:<tile name>; empty "
                                            "in a step: no tile there")}},
        {"minItems", 2},
        {"maxItems", 2},
        {"description", "[where, key]"}};
}

Json slots(std::string_view what) {
    return described(array(slot()), what);
}

Json layer() {
    // The limits are inclusive, so 0 and 1 themselves pass.
    Json opacity = number();
    opacity.as_object()["minimum"] = 0;
    opacity.as_object()["maximum"] = 1;
    return object({{"id", str(), false},
                   {"name", str(), false},
                   {"locked", boolean(), false},
                   {"tiles", slots("the slots that hold pixels; an empty area has none"), false},
                   {"fill", nullable(str()), false, "a colour the layer is filled with under its tiles"},
                   {"visible", boolean(), false},
                   {"opacity", opacity, false, "0 to 1"},
                   {"blend", str(), false, "normal, multiply, screen, overlay, darken or lighten"}});
}

// A step's `before` or `after`: a tiles step's slots, a layer-set step's
// layer properties.
Json step_side(std::string_view when) {
    // The choice is not tied to the step's kind: a tiles step with an object here passes too, and
    // the key walk then finds no keys in it.
    return JsonObject{{"anyOf", JsonArray{slots("a tiles step's slots " + std::string(when) + " it"),
                                          described(map_of(any()), "a layer-set step's layer properties")}}};
}

Json step() {
    // The steps of a group are only checked to be objects, so the schema need not refer to itself;
    // their tile pairs are left to _refs.
    return object({{"t", str(), true,
                    "the kind: tiles, group, layer-add, layer-del, layer-set or layer-move; the tile "
                    "keys of tiles steps and of the steps of a group stay stored"},
                   {"id", str(), false},
                   {"layer", str(), false},
                   {"before", step_side("before"), false},
                   {"after", step_side("after"), false},
                   {"steps", array(map_of(any())), false, "a group's steps, of this same shape"}});
}

Json build() {
    Json version = integer();
    version.as_object()["minimum"] = 1;
    return described(
        object({{"v", version, false, "the format version the page wrote"},
                {"frame", object({{"w", number(), false}, {"h", number(), false}}), false,
                 "the picture's size in pixels"},
                {"layers", array(layer()), false, "bottom to top"},
                {"mask", layer(), false, "the inpainting mask, a layer of its own"},
                {"history",
                 object({{"layers", array(layer()), false, "deleted layers a step can still bring back"},
                         {"undo", array(step()), false},
                         {"redo", array(step()), false}}),
                 false}}),
        "the document's content: every tile key it names must be stored before it is saved");
}

}  // namespace

// Built on the first call and shared afterwards; the language makes that first build happen once
// even when threads race for it.
const Json& meta_schema() {
    static const Json schema = build();
    return schema;
}

std::vector<net::ValidationIssue> meta_issues(const Json& meta) {
    // The place put in front of the issues, so that they point into the request body and not into
    // a bare meta.
    const JsonArray loc{"body", "meta"};
    std::vector<net::ValidationIssue> issues = net::schema_issues(meta_schema(), meta, loc);
    // The walk stops at its first error, so the schema's fuller list is returned alone when there
    // is one.
    if (!issues.empty()) return issues;
    try {
        (void)_refs(meta);
    } catch (const ShapeError& e) {
        // A group holding {"t": "tiles", "before": 5} passes the schema but makes the walk throw.
        // The issue names the whole meta as its place, since the exception does not say where in
        // it the walk stopped.
        issues.push_back({loc, e.what(), "value_error"});
    }
    return issues;
}

}  // namespace velmora::shared

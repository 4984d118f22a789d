/*
 * Tells the two graph formats apart and parses raw links into records keyed by id. The two
 * predicates can never both hold, since one refuses the `nodes` key that the other requires, and
 * an empty object satisfies neither. Parsed links keep pointers to type values inside the raw
 * JSON, which must therefore outlive them.
 */
#include "comfy/convert/formats.hpp"

#include "comfy/convert/fields.hpp"

namespace velmora::convert {

bool is_api_format(const Json& data) {
    const JsonObject* obj = data.if_object();
    if (!obj || obj->empty() || obj->contains("nodes")) return false;
    for (const auto& kv : *obj) {
        const JsonObject* node = kv.value().if_object();
        if (!node || !node->contains("class_type")) return false;
    }
    return true;
}

bool is_ui_format(const Json& data) {
    const JsonObject* obj = data.if_object();
    return obj && detail::member(*obj, "nodes").is_array();
}

std::string Graph::flat_id(std::int64_t node_id) const {
    return prefix + std::to_string(node_id);
}

namespace detail {
namespace {

const Json* any_type() {
    static const Json star("*");
    return &star;
}

}  // namespace

// The list form [7, 3, 0, 5, 1, "IMAGE"] is link 7 from output 0 of node 3 to input 1 of node 5.
// Lists of fewer than five elements and objects without an id are skipped, whereas an id that is
// present but unreadable raises.
IdMap<Link> _parse_links(const Json& raw) {
    IdMap<Link> links;
    const JsonArray* items = raw.if_array();
    if (!items) return links;
    for (const Json& item : *items) {
        if (const JsonArray* a = item.if_array(); a && a->size() >= 5) {
            const JsonArray& l = *a;
            links.insert_or_assign(to_id(l[0], "link id"),
                                   Link{to_id(l[1], "link origin_id"), to_id(l[2], "link origin_slot"),
                                        to_id(l[3], "link target_id"), to_id(l[4], "link target_slot"),
                                        l.size() > 5 ? &l[5] : any_type()});
        } else if (const JsonObject* o = item.if_object(); o && o->contains("id")) {
            const Json* type = o->if_contains("type");
            links.insert_or_assign(
                to_id(o->at("id"), "link id"),
                Link{to_id(member(*o, "origin_id"), "link origin_id"),
                     to_id(member(*o, "origin_slot"), "link origin_slot"),
                     to_id(member(*o, "target_id"), "link target_id"),
                     to_id(member(*o, "target_slot"), "link target_slot"), type ? type : any_type()});
        }
    }
    return links;
}

}  // namespace detail
}  // namespace velmora::convert

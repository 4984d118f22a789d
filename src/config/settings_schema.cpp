#include "config/settings.hpp"

#include "config/settings_fields.hpp"
#include "net/route_doc.hpp"

#include <type_traits>

namespace velmora::config {

namespace {

using namespace net::schema;
using detail::Field;

Json value_schema(const Field& f) {
    if (!f.choices.empty()) return one_of(f.choices);
    Json s = std::visit(
        []<class T>(const detail::Slot<T>&) {
            if constexpr (std::is_same_v<T, std::string>) return str();
            if constexpr (std::is_same_v<T, int>) return integer();
            if constexpr (std::is_same_v<T, bool>) return boolean();
            if constexpr (std::is_same_v<T, std::vector<std::string>>) return array(str());
        },
        f.slot);
    return f.null_is_empty ? nullable(std::move(s)) : s;
}

}  // namespace

// Names that are not editable settings are ignored; a value of the wrong type
// or a channel outside the set is refused.
Json settings_patch_schema() {
    JsonObject properties;
    for (const Field& f : detail::fields()) {
        if (f.kind != detail::Kind::fixed) properties[f.name] = value_schema(f);
    }
    return described(JsonObject{{"type", "object"}, {"properties", std::move(properties)}},
                     "Settings names and their new values; other names are ignored");
}

}  // namespace velmora::config

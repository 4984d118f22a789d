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

// Every member public_() shows is always there: a value of its field's type,
// a has_<name> flag for a token, the engine folder as text.
Json public_settings_schema() {
    JsonObject properties;
    JsonArray required;
    for (const Field* f : detail::shown_fields()) {
        const std::string name = detail::shown_name(*f);
        switch (f->shown.form) {
            case detail::Shown::value:
                properties[name] = value_schema(*f);
                break;
            case detail::Shown::whether_set:
                properties[name] = described(boolean(), "whether " + std::string(f->name) + " is set");
                break;
            case detail::Shown::engine_folder:
                properties[name] = described(str(), "the engine folder in force");
                break;
        }
        required.emplace_back(name);
    }
    return described(
        JsonObject{
            {"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}},
        "the settings, tokens only as has_* flags");
}

}  // namespace velmora::config

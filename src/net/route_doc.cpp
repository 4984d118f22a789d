/*
 * Builds JSON Schema fragments as plain Json values and turns a Refusal into the Answer that
 * documents it. The simple builders return small objects, which array, object, map_of and nullable
 * take by value and nest, so that a finished schema is one self-contained tree. Nothing is shared
 * between calls.
 */
#include "net/route_doc.hpp"

namespace velmora::net::schema {

namespace {

Json typed(std::string_view type) {
    return JsonObject{{"type", type}};
}

}  // namespace

Json str() {
    return typed("string");
}

Json integer() {
    return typed("integer");
}

Json number() {
    return typed("number");
}

Json boolean() {
    return typed("boolean");
}

Json any() {
    return JsonObject{};
}

Json binary() {
    return JsonObject{{"type", "string"}, {"format", "binary"}};
}

Json array(Json items) {
    return JsonObject{{"type", "array"}, {"items", std::move(items)}};
}

// "properties" and "required" are left out when empty, so object({}) gives just {"type":
// "object"}. "required" follows the order of the fields.
Json object(std::initializer_list<Field> properties) {
    JsonObject out{{"type", "object"}};
    JsonObject props;
    JsonArray required;
    for (const Field& f : properties) {
        props[f.name] = field_schema(f);
        if (f.required) required.emplace_back(f.name);
    }
    if (!props.empty()) out["properties"] = std::move(props);
    if (!required.empty()) out["required"] = std::move(required);
    return out;
}

Json map_of(Json values) {
    return JsonObject{{"type", "object"}, {"additionalProperties", std::move(values)}};
}

Json nullable(Json s) {
    // The anyOf wrapper suits a schema without a "type" too, such as any().
    return JsonObject{{"anyOf", JsonArray{std::move(s), typed("null")}}};
}

Json one_of(std::span<const std::string_view> values) {
    JsonArray list;
    for (std::string_view v : values) list.emplace_back(v);
    return JsonObject{{"type", "string"}, {"enum", std::move(list)}};
}

Json with_default(Json s, Json value) {
    // `s` must already be an object; a default it had is replaced.
    s.as_object()["default"] = std::move(value);
    return s;
}

Json described(Json s, std::string_view description) {
    s.as_object()["description"] = description;
    return s;
}

Json field_schema(const Field& f) {
    return f.description.empty() ? f.schema : described(f.schema, f.description);
}

Json ok_answer() {
    return object({{"ok", boolean(), true}});
}

Json detail_text() {
    return object({{"detail", str(), true}, {"code", str(), true}, {"params", map_of(str()), true}});
}

}  // namespace velmora::net::schema

namespace velmora::net {

// `schema` and `media_type` keep their defaults. The code copied here is what declares() later
// compares with that of a thrown HttpError.
Refusal::operator Answer() const {
    return {
        .status = status, .description = std::string(detail), .code = code(), .names_field = !field.empty()};
}

}  // namespace velmora::net

#include "app/openapi.hpp"

#include "core/text.hpp"
#include "pairing/pairing.hpp"

#include <array>
#include <cctype>

namespace velmora::app {
namespace {

// "comfy_managed_status" -> "Comfy Managed Status".
std::string title_case(const std::string& name) {
    std::string out;
    bool start = true;
    for (char c : name) {
        if (c == '_') {
            if (!out.empty() && out.back() != ' ') out += ' ';
            start = true;
            continue;
        }
        out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        start = false;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The handler name, then the path with every non-word character as "_",
// then the method: "status_api_status_get".
std::string operation_id(const net::Route& route, const std::string& path) {
    std::string id = route.options.name;
    for (char c : path) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    id += "_" + py_lower(route.method);
    return id.starts_with('_') ? id.substr(1) : id;
}

// Operations are grouped by the path's first word after "/api/" ("library"
// for /api/library/...), or its first word outside /api/ ("mcp").
std::string tag_of(std::string_view path) {
    std::string_view rest = path.substr(1);
    if (rest.starts_with("api/")) rest.remove_prefix(4);
    const auto end = rest.find('/');
    const std::string_view word = rest.substr(0, end);
    return word.empty() ? "studio" : std::string(word);
}

JsonObject parameter(const net::Field& f, std::string_view in, bool required) {
    JsonObject p;
    p["name"] = f.name;
    p["in"] = in;
    if (required) p["required"] = true;
    if (!f.description.empty()) p["description"] = f.description;
    p["schema"] = f.schema;
    return p;
}

JsonArray parameters(const net::Route& route) {
    const net::RouteDoc& doc = route.options.doc;
    JsonArray params;
    for (const auto& name : route.pattern.param_names()) {
        net::Field f{name, net::schema::str(), true};
        for (const auto& declared : doc.path)
            if (declared.name == name) f = declared;
        params.emplace_back(parameter(f, "path", true));
    }
    for (const auto& f : doc.query) params.emplace_back(parameter(f, "query", f.required));
    return params;
}

// An object part is JSON text; an array part is the part repeated, one
// value each, as multipart/form-data carries lists.
bool json_part(const Json& schema) {
    const Json* type = schema.is_object() ? schema.as_object().if_contains("type") : nullptr;
    return type && *type == "object";
}

// multipart/form-data: literal part names as properties, names with a
// placeholder as patternProperties; JSON-valued parts say so in `encoding`.
// A form with placeholder names says that other parts are open as well
// (what JSON Schema implies anyway): the client generators then type the
// name index over every part, so the named parts of other types still fit.
JsonObject form_content(const std::vector<net::Field>& form) {
    JsonObject props, patterns, encoding;
    JsonArray required;
    for (const auto& f : form) {
        const std::string pattern = form_name_pattern(f.name);
        (pattern.empty() ? props : patterns)[pattern.empty() ? f.name : pattern] =
            net::schema::field_schema(f);
        if (pattern.empty() && f.required) required.emplace_back(f.name);
        if (pattern.empty() && json_part(f.schema))
            encoding[f.name] = JsonObject{{"contentType", "application/json"}};
    }
    JsonObject schema{{"type", "object"}};
    if (!props.empty()) schema["properties"] = std::move(props);
    if (!patterns.empty()) {
        schema["patternProperties"] = std::move(patterns);
        schema["additionalProperties"] = true;
    }
    if (!required.empty()) schema["required"] = std::move(required);
    JsonObject media{{"schema", std::move(schema)}};
    if (!encoding.empty()) media["encoding"] = std::move(encoding);
    return media;
}

std::optional<JsonObject> request_body(const net::RouteDoc& doc) {
    JsonObject content;
    if (doc.json) content["application/json"] = JsonObject{{"schema", *doc.json}};
    if (!doc.form.empty()) content["multipart/form-data"] = form_content(doc.form);
    if (!doc.raw.empty()) content[doc.raw] = JsonObject{{"schema", net::schema::binary()}};
    if (content.empty()) return std::nullopt;
    JsonObject body{{"content", std::move(content)}};
    if (doc.body_required) body["required"] = true;
    return body;
}

JsonObject success(const net::RouteDoc& doc) {
    JsonObject content;
    if (!doc.answer_type.empty()) {
        const bool text = doc.answer_type.starts_with("text/");
        content[doc.answer_type] = JsonObject{{"schema", doc.answer ? *doc.answer
                                                         : text     ? net::schema::str()
                                                                    : net::schema::binary()}};
        for (const std::string& type : doc.other_answer_types)
            content[type] = JsonObject{{"schema", net::schema::binary()}};
    } else {
        content["application/json"] = JsonObject{{"schema", doc.answer ? *doc.answer : net::schema::any()}};
    }
    return JsonObject{{"description", doc.status < 300 ? "Successful Response" : "The route's answer"},
                      {"content", std::move(content)}};
}

bool has_body(const net::Route& route) {
    const net::RouteDoc& doc = route.options.doc;
    return doc.json || !doc.form.empty() || !doc.raw.empty();
}

bool has_path_params(const net::Route& route) {
    return !route.pattern.param_names().empty();
}

bool validates(const net::Route& route) {
    const net::RouteDoc& doc = route.options.doc;
    return has_path_params(route) || !doc.query.empty() || doc.json || !doc.form.empty();
}

bool guarded_by_pairing(const net::Route& route) {
    const std::string& path = route.pattern.text();
    return path.starts_with("/api/") && !pairing::is_open_path(path);
}

// What the request guard asks of a device on the network; a client on this
// PC needs no cookie.
constexpr std::string_view PAIRING_SCHEME =
    "The pairing cookie that POST /api/pair sets once the code is right; a client on this PC needs none";

bool always(const net::Route&) {
    return true;
}

// An answer the router, the body reader or the request guard gives before
// any handler runs, written once under components/responses.
struct SharedAnswer {
    int status;
    std::string_view name;
    std::string_view description;
    bool (*applies)(const net::Route&);
    std::string_view header = {};  // a header it always carries
};

const std::array<SharedAnswer, 6> SHARED_ANSWERS = {{
    {400, "BodyUnreadable",
     "The body could not be read: \"There was an error parsing the body\" (a JSON body that is not "
     "UTF-8), \"Missing boundary in multipart.\", a malformed form or too many parts, \"Request body "
     "incomplete\"",
     has_body},
    {401, "PairingRequired", "pair: this device is not paired yet; it pairs with POST /api/pair",
     guarded_by_pairing},
    {403, "Forbidden",
     "Forbidden host: the Host header names neither this PC nor one of its network addresses; Forbidden "
     "origin: a POST, PUT, PATCH or DELETE whose Origin header names another host",
     always},
    // A path parameter's value may hold "/", so the path can name another
    // route or none.
    {404, "NotFound", "Not Found: no route matches the path", has_path_params},
    {405, "MethodNotAllowed", "Method Not Allowed: the path is another route's; Allow names its method",
     has_path_params, "Allow"},
    {413, "BodyTooLarge",
     "Too large: the body is larger than this route takes; on a form also \"Part exceeded maximum size of "
     "<n>KB.\" and \"File exceeded maximum size of <n>KB.\", a part larger than a part may be",
     has_body},
}};

constexpr std::string_view DETAIL_REF = "#/components/schemas/Detail";

JsonObject answer_content(const net::Answer& a) {
    JsonObject out{{"description", a.description}};
    if (a.schema || !a.media_type.empty())
        out["content"] = JsonObject{{a.media_type.empty() ? "application/json" : a.media_type,
                                     JsonObject{{"schema", a.schema ? *a.schema : net::schema::binary()}}}};
    return out;
}

// Adds `shape` to a JSON answer's schema unless it is there: one schema,
// or anyOf the different ones.
void add_shape(JsonObject& entry, const Json& shape) {
    auto* content = entry.if_contains("content");
    if (!content) {
        entry["content"] = JsonObject{{"application/json", JsonObject{{"schema", shape}}}};
        return;
    }
    auto* json = content->as_object().if_contains("application/json");
    if (!json) return;
    Json& schema = json->as_object()["schema"];
    JsonArray shapes;
    if (const Json* any = schema.as_object().if_contains("anyOf"))
        shapes = any->as_array();
    else
        shapes.push_back(schema);
    for (const Json& s : shapes)
        if (s == shape) return;
    shapes.push_back(shape);
    schema = JsonObject{{"anyOf", std::move(shapes)}};
}

JsonObject responses(const net::Route& route) {
    JsonObject out{{std::to_string(route.options.doc.status), success(route.options.doc)}};
    if (validates(route))
        out["422"] = JsonObject{
            {"description", "Validation Error"},
            {"content",
             JsonObject{{"application/json",
                         JsonObject{{"schema",
                                     JsonObject{{"$ref", "#/components/schemas/HTTPValidationError"}}}}}}}};
    std::vector<net::Answer> answers = route.options.doc.answers;
    if (route.options.local_only) answers.push_back(net::ONLY_THIS_PC);
    // Several refusals with one status share its entry, their texts listed.
    for (const auto& a : answers) {
        const std::string status = std::to_string(a.status);
        if (auto* seen = out.if_contains(status)) {
            auto& entry = seen->as_object();
            entry["description"] = std::string(entry["description"].as_string()) + "; " + a.description;
            // Each body shape of the status once: the router's validation
            // array, a text, a text naming its field.
            if (a.schema && a.media_type.empty()) add_shape(entry, *a.schema);
        } else {
            out[status] = answer_content(a);
        }
    }
    // A status the route answers itself lists the shared answer's text too.
    for (const auto& shared : SHARED_ANSWERS) {
        if (!shared.applies(route)) continue;
        const std::string status = std::to_string(shared.status);
        if (auto* own = out.if_contains(status)) {
            auto& entry = own->as_object();
            entry["description"] =
                std::string(entry["description"].as_string()) + "; " + std::string(shared.description);
        } else {
            out[status] = JsonObject{{"$ref", "#/components/responses/" + std::string(shared.name)}};
        }
    }
    return out;
}

JsonObject operation(const net::Route& route, const std::string& path) {
    JsonObject op;
    op["tags"] = JsonArray{Json(tag_of(path))};
    op["summary"] = !route.options.summary.empty() ? route.options.summary
                    : !route.options.name.empty()  ? title_case(route.options.name)
                                                   : route.method + " " + path;
    op["operationId"] = operation_id(route, path);
    if (JsonArray params = parameters(route); !params.empty()) op["parameters"] = std::move(params);
    if (auto body = request_body(route.options.doc)) op["requestBody"] = std::move(*body);
    op["responses"] = responses(route);
    // What the request guard asks: the pairing cookie, or nothing at all.
    op["security"] =
        guarded_by_pairing(route) ? JsonArray{JsonObject{{"pairing", JsonArray{}}}} : JsonArray{};
    return op;
}

JsonObject shared_responses() {
    JsonObject out;
    for (const auto& shared : SHARED_ANSWERS) {
        JsonObject entry{{"description", shared.description},
                         {"content", JsonObject{{"application/json",
                                                 JsonObject{{"schema", JsonObject{{"$ref", DETAIL_REF}}}}}}}};
        if (!shared.header.empty())
            entry["headers"] =
                JsonObject{{shared.header, JsonObject{{"required", true}, {"schema", net::schema::str()}}}};
        out[shared.name] = std::move(entry);
    }
    return out;
}

// The 422 answer as the router gives it: one entry per failing parameter;
// the {"detail": text} of every other refusal; the answers every route
// shares.
JsonObject components() {
    using namespace net::schema;
    Json loc = array(JsonObject{{"anyOf", JsonArray{str(), integer()}}});
    JsonObject issue =
        object({{"loc", std::move(loc), true}, {"msg", str(), true}, {"type", str(), true}}).as_object();
    issue["title"] = "ValidationError";
    JsonObject error =
        object({{"detail", array(JsonObject{{"$ref", "#/components/schemas/ValidationError"}})}}).as_object();
    error["title"] = "HTTPValidationError";
    JsonObject detail = detail_text().as_object();
    detail["title"] = "Detail";
    return JsonObject{
        {"schemas", JsonObject{{"HTTPValidationError", std::move(error)},
                               {"ValidationError", std::move(issue)},
                               {"Detail", std::move(detail)}}},
        {"responses", shared_responses()},
        {"securitySchemes", JsonObject{{"pairing", JsonObject{{"type", "apiKey"},
                                                              {"in", "cookie"},
                                                              {"name", pairing::COOKIE},
                                                              {"description", PAIRING_SCHEME}}}}}};
}

// Text with regular-expression characters escaped.
std::string regex_literal(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

constexpr std::string_view DESCRIPTION =
    "The studio's HTTP API. Read it as pages at /docs (try requests there) and /redoc; the event "
    "channel's messages are described at /asyncapi. Every refusal under /api/ is {\"detail\": text}, but for "
    "the 422 of a request that breaks its declared parameters, which lists each fault. Requests under /api/ "
    "from another device need pairing first (POST /api/pair).";

}  // namespace

std::string schema_path(std::string_view pattern) {
    std::string out;
    bool in_param = false, skipping = false;
    for (char c : pattern) {
        if (c == '{') in_param = true;
        if (c == '}') in_param = skipping = false;
        if (in_param && c == ':') skipping = true;
        if (!skipping) out += c;
    }
    return out;
}

std::string form_name_pattern(std::string_view name) {
    if (name.find('{') == std::string_view::npos) return "";
    std::string out = "^";
    while (!name.empty()) {
        const auto open = name.find('{');
        const auto close = open == std::string_view::npos ? open : name.find('}', open);
        if (close == std::string_view::npos) {
            out += regex_literal(name);
            break;
        }
        out += regex_literal(name.substr(0, open)) + ".+";
        name.remove_prefix(close + 1);
    }
    return out + "$";
}

bool form_name_matches(std::string_view declared, std::string_view name) {
    const auto open = declared.find('{');
    if (open == std::string_view::npos) return declared == name;
    const auto close = declared.find('}', open);
    if (close == std::string_view::npos) return declared == name;
    const std::string_view head = declared.substr(0, open), tail = declared.substr(close + 1);
    if (!name.starts_with(head)) return false;
    // At least one character stands for the placeholder; the tail may hold
    // placeholders of its own.
    for (std::size_t at = head.size() + 1; at <= name.size(); ++at)
        if (form_name_matches(tail, name.substr(at))) return true;
    return false;
}

JsonObject openapi_schema(const net::Router& r, const ApiInfo& info) {
    JsonObject paths;
    for (const auto& route : r.routes()) {
        if (route.kind != net::Route::Kind::http || !route.options.include_in_schema) continue;
        const std::string path = schema_path(route.pattern.text());
        auto& item = paths[path];
        if (!item.is_object()) item = JsonObject{};
        item.as_object()[py_lower(route.method)] = operation(route, path);
    }
    JsonObject schema;
    schema["openapi"] = "3.1.0";
    schema["info"] =
        JsonObject{{"title", info.title}, {"version", info.version}, {"description", DESCRIPTION}};
    // Relative: the origin the description itself was fetched from.
    schema["servers"] = JsonArray{JsonObject{{"url", "/"}, {"description", "This server"}}};
    schema["paths"] = std::move(paths);
    schema["components"] = components();
    return schema;
}

}  // namespace velmora::app

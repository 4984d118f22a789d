#include "app/openapi.hpp"

#include "app/guard.hpp"
#include "core/text.hpp"
#include "net/body_refusals.hpp"
#include "net/http_error.hpp"
#include "net/refusals.hpp"
#include "pairing/pairing.hpp"

#include <algorithm>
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
// any handler runs, described on every route it can reach.
struct SharedAnswer {
    int status;
    std::string_view description;
    bool (*applies)(const net::Route&);
    std::vector<net::Refusal> refusals;  // the codes it answers
    std::string_view header = {};        // a header it always carries
};

const std::array<SharedAnswer, 6>& shared_answers() {
    static const std::array<SharedAnswer, 6> answers = {{
        {400,
         "The body could not be read: \"There was an error parsing the body\" (a JSON body that is not "
         "UTF-8), \"Missing boundary in multipart.\", a malformed form or too many parts, \"Request body "
         "incomplete\"",
         has_body,
         {net::BODY_NOT_UTF8, net::NO_BOUNDARY, net::FORM_UNREADABLE, net::TOO_MANY_FIELDS,
          net::BODY_INCOMPLETE}},
        {401,
         "pair: this device is not paired yet; it pairs with POST /api/pair",
         guarded_by_pairing,
         {PAIRING_REQUIRED}},
        {403,
         "Forbidden host: the Host header names neither this PC nor one of its network addresses; Forbidden "
         "origin: a POST, PUT, PATCH or DELETE whose Origin header names another host",
         always,
         {FORBIDDEN_HOST, net::FORBIDDEN_ORIGIN}},
        // A path parameter's value may hold "/", so the path can name another
        // route or none.
        {404, "Not Found: no route matches the path", has_path_params, {net::NO_ROUTE}},
        {405,
         "Method Not Allowed: the path is another route's; Allow names its method",
         has_path_params,
         {net::METHOD_NOT_ALLOWED},
         "Allow"},
        {413,
         "Too large: the body is larger than this route takes; on a form also \"Part exceeded maximum size "
         "of <n>KB.\" and \"File exceeded maximum size of <n>KB.\", a part larger than a part may be",
         has_body,
         {net::BODY_TOO_LARGE, net::FORM_PART_TOO_LARGE}},
    }};
    return answers;
}

// The route's refusals, its own and those that reach it from the router
// and the guard, each code once in the order first met.
std::vector<net::Answer> refusals_of(const net::Route& route) {
    std::vector<net::Answer> out;
    const auto add = [&](const net::Answer& a) {
        if (a.code.empty()) return;
        for (const auto& seen : out)
            if (seen.code == a.code) return;
        out.push_back(a);
    };
    for (const auto& a : route.options.doc.answers) add(a);
    if (route.options.local_only) add(net::ONLY_THIS_PC);
    if (validates(route)) add(net::REQUEST_INVALID);
    for (const auto& shared : shared_answers())
        if (shared.applies(route))
            for (const auto& r : shared.refusals) add(r);
    return out;
}

constexpr std::string_view VALIDATION_REF = "#/components/schemas/ValidationError";

std::string refusal_schema_name(const std::string& operation) {
    return operation + "_refusal";
}

// The body of every refusal of a route (`refusals`, refusals_of): its text,
// its code (one of the route's, one enum) and the data in its text; "field"
// where one of them names the refused field.
JsonObject refusal_schema(const net::Route& route, const std::vector<net::Answer>& refusals) {
    using namespace net::schema;
    std::vector<std::string_view> codes;
    bool field = false;
    for (const auto& a : refusals) {
        codes.push_back(a.code);
        field = field || a.names_field;
    }
    Json detail = validates(route)
                      ? JsonObject{{"anyOf", JsonArray{str(), array(JsonObject{{"$ref", VALIDATION_REF}})}}}
                      : str();
    JsonObject out =
        object(
            {{"detail", std::move(detail), true, "the server's words; the field errors of a request_invalid"},
             {"code", one_of(codes), true, "which refusal it is, to show in the client's own words"},
             {"params", map_of(str()), true, "each piece of data in the text, by its placeholder's key"}})
            .as_object();
    if (field)
        out["properties"].as_object()["field"] =
            described(str(), "the refused field, for a refusal that names one; absent when none is known");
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

// Adds answer `description`, of body `shape` (none for an empty body, or
// one of another media type), to the entry of `status`.
void add_answer(JsonObject& out, int status, std::string_view description, const std::optional<Json>& shape,
                std::string_view media_type = {}) {
    const std::string key = std::to_string(status);
    if (auto* seen = out.if_contains(key)) {
        auto& entry = seen->as_object();
        entry["description"] =
            std::string(entry["description"].as_string()) + "; " + std::string(description);
        if (shape && media_type.empty()) add_shape(entry, *shape);
        return;
    }
    JsonObject entry{{"description", description}};
    if (shape)
        entry["content"] = JsonObject{
            {media_type.empty() ? "application/json" : media_type, JsonObject{{"schema", *shape}}}};
    out[key] = std::move(entry);
}

JsonObject responses(const net::Route& route, const std::string& operation) {
    JsonObject out{{std::to_string(route.options.doc.status), success(route.options.doc)}};
    const Json refusal = JsonObject{{"$ref", "#/components/schemas/" + refusal_schema_name(operation)}};
    if (validates(route)) add_answer(out, 422, "Validation Error", refusal);
    std::vector<net::Answer> answers = route.options.doc.answers;
    if (route.options.local_only) answers.push_back(net::ONLY_THIS_PC);
    // Several answers with one status share its entry, their texts listed;
    // each refusal has the route's refusal body, another answer its own.
    for (const auto& a : answers) {
        if (!a.code.empty() && !a.schema) {
            add_answer(out, a.status, a.description, refusal);
        } else {
            std::optional<Json> shape = a.schema;
            if (!shape && !a.media_type.empty()) shape = net::schema::binary();
            add_answer(out, a.status, a.description, shape, a.media_type);
        }
    }
    for (const auto& shared : shared_answers()) {
        if (!shared.applies(route)) continue;
        const std::string status = std::to_string(shared.status);
        const bool own = out.contains(status);
        add_answer(out, shared.status, shared.description, refusal);
        if (!own && !shared.header.empty())
            out[status].as_object()["headers"] =
                JsonObject{{shared.header, JsonObject{{"required", true}, {"schema", net::schema::str()}}}};
    }
    return out;
}

JsonObject operation(const net::Route& route, const std::string& path, const std::string& id) {
    JsonObject op;
    op["tags"] = JsonArray{Json(tag_of(path))};
    op["summary"] = !route.options.summary.empty() ? route.options.summary
                    : !route.options.name.empty()  ? title_case(route.options.name)
                                                   : route.method + " " + path;
    op["operationId"] = id;
    if (JsonArray params = parameters(route); !params.empty()) op["parameters"] = std::move(params);
    if (auto body = request_body(route.options.doc)) op["requestBody"] = std::move(*body);
    op["responses"] = responses(route, id);
    // What the request guard asks: the pairing cookie, or nothing at all.
    op["security"] =
        guarded_by_pairing(route) ? JsonArray{JsonObject{{"pairing", JsonArray{}}}} : JsonArray{};
    return op;
}

// The field errors of a request_invalid (the 422 of a request that breaks
// its declared parameters); each route's refusal body (`refusals`); every
// code any route answers, for a client that shows them in its own words.
JsonObject components(JsonObject refusals, std::vector<std::string_view> codes) {
    using namespace net::schema;
    Json loc = array(JsonObject{{"anyOf", JsonArray{str(), integer()}}});
    JsonObject issue =
        object({{"loc", std::move(loc), true}, {"msg", str(), true}, {"type", str(), true}}).as_object();
    issue["title"] = "ValidationError";
    JsonObject schemas{{"ValidationError", std::move(issue)}, {"RefusalCode", one_of(codes)}};
    for (auto& [name, schema] : refusals) schemas[name] = std::move(schema);
    return JsonObject{
        {"schemas", std::move(schemas)},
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
    "channel's messages are described at /asyncapi. Every refusal under /api/ is {\"detail\": text, "
    "\"code\": "
    "its stable name, \"params\": the data in its text by key}, but for the 422 of a request that breaks its "
    "declared parameters, whose detail lists each fault. Requests under /api/ "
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
    JsonObject paths, refusals;
    std::vector<std::string> codes;
    for (const auto& route : r.routes()) {
        if (route.kind != net::Route::Kind::http || !route.options.include_in_schema) continue;
        const std::string path = schema_path(route.pattern.text());
        auto& item = paths[path];
        if (!item.is_object()) item = JsonObject{};
        const std::string id = operation_id(route, path);
        item.as_object()[py_lower(route.method)] = operation(route, path, id);
        const std::vector<net::Answer> route_refusals = refusals_of(route);
        refusals[refusal_schema_name(id)] = refusal_schema(route, route_refusals);
        for (const auto& a : route_refusals)
            if (std::find(codes.begin(), codes.end(), a.code) == codes.end()) codes.push_back(a.code);
    }
    std::sort(codes.begin(), codes.end());
    JsonObject schema;
    schema["openapi"] = "3.1.0";
    schema["info"] =
        JsonObject{{"title", info.title}, {"version", info.version}, {"description", DESCRIPTION}};
    // Relative: the origin the description itself was fetched from.
    schema["servers"] = JsonArray{JsonObject{{"url", "/"}, {"description", "This server"}}};
    schema["paths"] = std::move(paths);
    schema["components"] = components(std::move(refusals), {codes.begin(), codes.end()});
    return schema;
}

}  // namespace velmora::app

// What a route reads and answers, declared beside its registration so that
// the API description comes from the route table itself:
//
//     using namespace net::schema;
//     router.get("/api/workflow", handler,
//                {.name = "get_workflow", .summary = "One workflow's form and graph",
//                 .doc = {.query = {{"id", str(), true}}, .answer = object({{"id", str(), true}})}});
//
// Schemas are JSON Schema (as OpenAPI 3.1 uses it), built with the helpers
// below or written as Json where they say more.
#pragma once

#include "core/json.hpp"
#include "net/refusal.hpp"

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::net {

// A named value: a query or path parameter, a form part or an object's
// property.
struct Field {
    std::string name;
    Json schema;
    bool required = false;
    std::string description = {};
};

// An answer a route gives besides its main one: a refusal (a Refusal
// converts to one), with its code and the text of its {"detail": ...}, or
// another answer with a body of its own.
struct Answer {
    int status;
    std::string description;
    std::optional<Json> schema = {};  // the body's schema; none for an empty body
    std::string media_type = {};      // when the body is not JSON
    std::string code = {};            // a refusal's "code"; empty for another answer
    bool names_field = false;         // a refusal whose answer has a "field" member
};

struct RouteDoc {
    std::vector<Field> query;
    std::vector<Field> path;       // types of "{name}" parameters; undeclared ones are strings
    std::optional<Json> json;      // schema of a JSON body
    bool body_required = true;     // for `json`, `form` and `raw`
    std::vector<Field> form;       // multipart/form-data parts; files are `binary()`
    std::string raw = {};          // media type of a body that is the bytes themselves
    int status = 200;              // the main answer's status; another for a route that only refuses
    std::optional<Json> answer;    // schema of the main JSON answer
    std::string answer_type = {};  // the main answer's media type when it is not JSON
    // Further media types the main answer comes in, as the request asks.
    std::vector<std::string> other_answer_types = {};
    std::vector<Answer> answers = {};  // every other status the route itself answers
};

namespace schema {

Json str();
Json integer();
Json number();
Json boolean();
Json any();     // any JSON value
Json binary();  // a file part's bytes
Json array(Json items);
Json object(std::initializer_list<Field> properties);  // further properties allowed
Json map_of(Json values);                              // an object whose property names are data
Json nullable(Json s);
Json one_of(std::span<const std::string_view> values);  // a string from a fixed set
inline Json one_of(std::initializer_list<std::string_view> values) {
    return one_of(std::span(values.begin(), values.size()));
}
Json ok_answer();    // {"ok": true}
Json detail_text();  // {"detail": "text", "code": ..., "params": {...}}, as HttpError answers
Json with_default(Json s, Json value);
Json described(Json s, std::string_view description);
Json field_schema(const Field& f);  // its schema, with its description when it has one

}  // namespace schema

}  // namespace velmora::net

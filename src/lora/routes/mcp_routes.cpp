/*
 * Answers JSON-RPC 2.0 messages over POST /mcp for clients on this PC and refuses GET and DELETE.
 * Each handler starts with check_client; mcp_post then parses the body and passes each message to
 * mcp_answer, where an empty result means there is nothing to send back. The session id given to
 * an initialize message is not stored, so no later message is checked against it.
 * register_mcp_routes binds the handlers and also describes their messages as schemas, which have
 * to be kept in step with what mcp_answer accepts and returns.
 */
#include "lora/routes/routes_internal.hpp"

#include "core/ids.hpp"
#include "core/regex.hpp"
#include "lora/mcp.hpp"
#include "lora/routes/refusals.hpp"
#include "net/http_error.hpp"
#include "net/refusals.hpp"
#include "pairing/pairing.hpp"

namespace velmora::lora {
namespace {

// A page served from this PC only: http or https, a loopback host, any port.
const Regex& loopback_origin() {
    // Anchored at the start and the end, and only a port may follow the host, so a longer name
    // that merely begins with "localhost" does not match. The static is built on the first call
    // and shared afterwards.
    static const Regex re(R"(^https?://(localhost|127\.0\.0\.1|\[::1\])(:\d+)?\Z)");
    return re;
}

// The address alone is not enough: a browser on this PC also sends requests for pages of other
// sites, and those come from a local address. Such requests carry an Origin, which then has to be
// a loopback one. Agent programs usually send no Origin, so a missing header passes.
void check_client(const net::Request& req) {
    if (!pairing::is_local(req.client_host())) throw net::HttpError(MCP_ONLY_THIS_PC);
    if (const auto origin = req.header("Origin"); origin && !loopback_origin().search(*origin))
        throw net::HttpError(net::FORBIDDEN_ORIGIN);
}

// The id is null because the request's own id could not be read, as JSON-RPC 2.0 has it for a
// parse error.
net::Response parse_error() {
    JsonObject body;
    body["jsonrpc"] = "2.0";
    body["id"] = nullptr;
    body["error"] = JsonObject{{"code", -32700}, {"message", "Parse error"}};
    return net::Response::json(body, 400);
}

// Answers false for anything but an object, so an initialize message inside a batch gets no
// session header.
bool is_initialize(const Json& message) {
    const JsonObject* msg = message.if_object();
    if (msg == nullptr) return false;
    const Json* method = msg->if_contains("method");
    return method != nullptr && method->is_string() && method->get_string() == "initialize";
}

// A JSON-RPC 2.0 message, or a batch of them.
Json one_or_batch(Json message) {
    // The same schema serves twice, alone and as the item of an array, so the two forms can't
    // drift apart.
    return JsonObject{{"anyOf", JsonArray{message, net::schema::array(message)}}};
}

}  // namespace

namespace detail {

RouteResult mcp_post(net::Request& req, const McpDeps& deps) {
    // Comes before the body is parsed, so a refused client learns nothing about its message.
    check_client(req);
    std::optional<Json> parsed;
    try {
        parsed = parse(req.body());
    } catch (const JsonError&) {
    }
    if (!parsed) co_return parse_error();
    // Refers into parsed, which lives in the coroutine's frame and so stays valid across the
    // awaits below.
    const Json& body = *parsed;
    if (body.is_array()) {
        JsonArray answers;
        // Messages are answered one at a time and in order. A batch of two requests and one
        // notification gives an array of two answers.
        for (const auto& message : body.get_array())
            if (auto a = co_await mcp_answer(message, deps)) answers.emplace_back(std::move(*a));
        // Taken by a batch of notifications alone, and by an empty array as well.
        if (answers.empty()) co_return net::Response::empty(202);
        co_return net::Response::json(answers);
    }
    auto answer = co_await mcp_answer(body, deps);
    // A single message is answered as a bare object, not as an array of one.
    net::Response res = answer ? net::Response::json(*answer) : net::Response::empty(202);
    // No later request has to send it back: the endpoint keeps no sessions.
    if (is_initialize(body)) res.header("Mcp-Session-Id", random_hex(32));
    co_return res;
}

// The client is checked first, so a foreign one gets the same refusal as on POST and not the 405.
// There is no co_return or co_await here, so this is a plain function that throws during the call
// itself.
RouteResult mcp_no_stream(net::Request& req) {
    check_client(req);
    throw net::HttpError(net::METHOD_NOT_ALLOWED).header("Allow", "POST");
}

}  // namespace detail

void register_mcp_routes(net::Router& r, const McpDeps& deps) {
    using namespace net::schema;
    // The handler captures the reference that hold returns and not the parameter, because it runs
    // long after this function has returned.
    const auto& d = r.hold(deps);
    // Shared by the request's id and the answer's id, so both allow the same types.
    const Json text_or_number = JsonObject{{"type", JsonArray{"string", "number"}}};
    const Json id = described(text_or_number, "absent or null: a notification, answered 202");
    // Used both in the normal answer and in the 400 for a body that is not JSON.
    const Json error = object({{"code", integer(), true}, {"message", str(), true}});
    // initialize, tools/list, tools/call and ping.
    const Json result = JsonObject{
        {"anyOf",
         JsonArray{
             object({{"protocolVersion", str(), true},
                     {"capabilities", object({{"tools", object({{"listChanged", boolean()}}), true}}), true},
                     {"serverInfo", object({{"name", str(), true}, {"version", str(), true}}), true}}),
             object({{"tools",
                      array(object({{"name", str(), true},
                                    {"description", str(), true},
                                    {"inputSchema", map_of(any()), true, "JSON Schema of the arguments"},
                                    {"outputSchema", map_of(any()), false,
                                     "JSON Schema of structuredContent, for the tools that return data"}})),
                      true, "dataset_info, list_images, get_image, set_caption, set_captions"}}),
             object({{"content",
                      array(object({{"type", one_of({"text", "image"}), true},
                                    {"text", str()},
                                    {"data", str(), false, "an image's bytes in base64"},
                                    {"mimeType", str()}})),
                      true},
                     {"structuredContent", map_of(any()), false},
                     {"isError", boolean(), true, "a failure the agent can mend, told in content"}}),
             JsonObject{{"type", "object"}, {"additionalProperties", false}}}}};
    // Named once because all three routes list the two refusals of check_client.
    const net::Answer not_this_pc = MCP_ONLY_THIS_PC;
    const net::Answer page_origin = net::FORBIDDEN_ORIGIN;
    // GET and DELETE are refused here rather than by the router, after the
    // same client checks as POST; the answer names POST in Allow.
    r.post(
        "/mcp", [&d](net::Request& req) { return detail::mcp_post(req, d); },
        {.name = "mcp_post",
         .summary = "The MCP endpoint for agent tools on this PC: one JSON-RPC 2.0 message or a batch; the "
                    "answer to an initialize message carries a fresh Mcp-Session-Id",
         .max_body = MCP_MAX_BODY,
         .doc = {
             .json = one_or_batch(
                 object({{"jsonrpc", one_of({"2.0"}), false},
                         {"id", id, false},
                         {"method", str(), false,
                          "initialize, ping, tools/list or tools/call (params: name, arguments)"},
                         {"params", map_of(any()), false}})),
             .answer = one_or_batch(object({{"jsonrpc", one_of({"2.0"}), true},
                                            {"id", nullable(described(text_or_number, "the request's id")),
                                             true, "null for a message that is no request"},
                                            {"result", result, false},
                                            {"error", error, false}})),
             .answers = {{202, "Only notifications or a client's responses: nothing to answer, no body"},
                         {400, "Parse error: the body is not JSON",
                          object({{"jsonrpc", one_of({"2.0"}), true},
                                  {"id", JsonObject{{"type", "null"}}, true},
                                  {"error", error, true, "code -32700, message \"Parse error\""}})},
                         not_this_pc,
                         page_origin}}});
    // The handler needs no deps and is passed directly. 405 is documented as its main answer,
    // since for an accepted client it has no other outcome.
    r.get("/mcp", detail::mcp_no_stream,
          {.name = "mcp_get",
           .summary = "Refused with 405 and Allow: POST: the MCP endpoint offers no event stream",
           .doc = {.status = 405, .answer = detail_text(), .answers = {not_this_pc, page_origin}}});
    // Shares its handler with GET: with no stored session there is nothing for a DELETE to end.
    r.delete_("/mcp", detail::mcp_no_stream,
              {.name = "mcp_delete",
               .summary = "Refused with 405 and Allow: POST: the MCP endpoint keeps no session to end",
               .doc = {.status = 405, .answer = detail_text(), .answers = {not_this_pc, page_origin}}});
}

}  // namespace velmora::lora

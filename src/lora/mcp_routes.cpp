/*
 * Serves the MCP endpoint over HTTP: a POST body is parsed as JSON, its message or batch goes to
 * the methods, and the answers return as JSON, or as an empty 202 when nothing needs a reply. Both
 * handlers run the client check first, before they look at anything else in the request. GET and
 * DELETE share one handler that answers 405.
 */
#include "lora/mcp.hpp"

#include "core/ids.hpp"
#include "core/regex.hpp"
#include "net/http_error.hpp"
#include "pairing/pairing.hpp"

namespace velmora::lora {
namespace {

// A page served from this PC only: http or https, a loopback host, any port.
const Regex& loopback_origin() {
    // Compiled once, on first use. The anchors at both ends keep out a longer host name that
    // merely begins with localhost.
    static const Regex re(R"(^https?://(localhost|127\.0\.0\.1|\[::1\])(:\d+)?\Z)");
    return re;
}

// Throws 403 for a peer that is not local or an Origin that is not loopback. A request without an
// Origin passes, since programs other than browsers commonly send none.
void check_client(const net::Request& req) {
    if (!pairing::is_local(req.client_host())) throw net::HttpError(403, MCP_ONLY_THIS_PC);
    if (const auto origin = req.header("Origin"); origin && !loopback_origin().search(*origin))
        throw net::HttpError(403, FORBIDDEN_ORIGIN);
}

// The id is null because a body that cannot be parsed yields none.
net::Response parse_error() {
    JsonObject body;
    body["jsonrpc"] = "2.0";
    body["id"] = nullptr;
    body["error"] = JsonObject{{"code", -32700}, {"message", "Parse error"}};
    return net::Response::json(body, 400);
}

bool is_initialize(const Json& message) {
    const JsonObject* msg = message.if_object();
    if (msg == nullptr) return false;
    const Json* method = msg->if_contains("method");
    return method != nullptr && method->is_string() && method->get_string() == "initialize";
}

asio::awaitable<net::Response> mcp_post(net::Request& req) {
    check_client(req);
    std::optional<Json> parsed;
    try {
        parsed = parse(req.body());
    } catch (const JsonError&) {
    }
    if (!parsed) co_return parse_error();
    const Json& body = *parsed;
    if (body.is_array()) {
        JsonArray answers;
        for (const auto& message : body.get_array())
            if (auto a = mcp_answer(message)) answers.emplace_back(std::move(*a));
        // Reached by a batch of notifications alone, and by an empty array.
        if (answers.empty()) co_return net::Response::empty(202);
        co_return net::Response::json(answers);
    }
    auto answer = mcp_answer(body);
    net::Response res = answer ? net::Response::json(*answer) : net::Response::empty(202);
    // No later request has to send it back: the endpoint keeps no sessions.
    if (is_initialize(body)) res.header("Mcp-Session-Id", random_hex(32));
    co_return res;
}

asio::awaitable<net::Response> mcp_no_stream(net::Request& req) {
    check_client(req);
    co_return net::Response::json(JsonObject{{"detail", "Method Not Allowed"}}, 405).header("Allow", "POST");
}

net::RouteOptions options(std::string name, std::size_t max_body = net::DEFAULT_MAX_BODY) {
    net::RouteOptions o;
    o.name = std::move(name);
    o.max_body = max_body;
    return o;
}

}  // namespace

// Only POST takes a body of its own size limit; the other two keep the default.
void register_mcp_routes(net::Router& r) {
    r.post("/mcp", mcp_post, options("mcp_post", MCP_MAX_BODY));
    r.get("/mcp", mcp_no_stream, options("mcp_get"));
    r.delete_("/mcp", mcp_no_stream, options("mcp_delete"));
}

}  // namespace velmora::lora
